/*
 * Words a refusal from the SettingRange itself, so an excluded minimum reads "above 0 up to 1000"
 * and an included one "from 0 up to 100".
 */
#include "api/setting_limits.h"

#include "plyframe/log.h"

namespace plyframe {

std::string RangeMessage(const SettingRange& r, double value) {
  std::string msg;
  logfmt::AddValue(msg, r.name);
  logfmt::AddValue(msg, value);
  msg += r.minExcluded ? " is out of range: above" : " is out of range: from";
  logfmt::AddValue(msg, r.min);
  msg += " up to";
  logfmt::AddValue(msg, r.max);
  return msg;
}

}  // namespace plyframe
