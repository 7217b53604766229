/*
 * Moves a finished temporary to its final name; err must not be null.
 */
#include "base/rename_into_place.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plyframe {

bool RenameIntoPlace(const std::string& tmp, const std::string& path, std::string* err) {
  if (std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  *err = std::string("cannot rename ") + tmp + " to " + path + ": " + std::strerror(errno);
  // Comes after the message, since remove may change errno.
  std::remove(tmp.c_str());
  return false;
}

}  // namespace plyframe
