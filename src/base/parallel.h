// Splitting one step of a conversion over threads of its own (reading and
// sorting a large mesh, dropping its duplicate triangles), before the render
// workers start: the caller takes part, the other threads end with the step.
#pragma once

#include <cstddef>
#include <functional>

namespace plyframe {

// Logical processors (at least 1), looked up once.
unsigned HardwareThreads();

// One thread of a team (see RunTeam): its number, the team's size, and the
// team's barrier.
class TeamMember {
 public:
  unsigned Index() const { return index_; }
  unsigned Size() const { return size_; }
  // Returns once every member of the team has called it (as often).
  void Sync();
  // The part [begin, end) of n things that is this member's when they are
  // shared out evenly in order.
  size_t Begin(size_t n) const { return n * index_ / size_; }
  size_t End(size_t n) const { return n * (index_ + 1) / size_; }

  struct Shared;

 private:
  friend void RunTeam(unsigned, const std::function<void(TeamMember&)>&);
  TeamMember(Shared& s, unsigned index, unsigned size) : s_(s), index_(index), size_(size) {}
  Shared& s_;
  unsigned index_, size_;
};

// Runs f on a team of up to `threads` threads, the caller's among them (as
// member 0), and returns when every member has returned.  The team's size is
// fixed before f runs: fewer members when threads cannot be started (the
// caller alone at worst).  f must not throw.
void RunTeam(unsigned threads, const std::function<void(TeamMember&)>& f);

// Runs work(i) once for every i in [0, n), on up to `threads` threads at
// once, the caller's among them, and returns when all have run.  Pieces are
// taken in increasing order.  work must not throw.
void ParallelFor(size_t n, unsigned threads, const std::function<void(size_t)>& work);

}  // namespace plyframe
