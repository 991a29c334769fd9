#pragma once
// Named temporary files in the override tree: a short name of their own, a lock held by the
// writer for the file's whole life, removal when the run is interrupted, and removal by later
// runs of those whose writer is gone (a run killed with SIGKILL, a crash, a power cut).

#include <string>
#include <string_view>

#include "sys/fd.h"

namespace gvo::sys {

/// Whether name has the form of our named temporary files, ".get-values-overrides.XXXXXX.tmp"
/// with six letters or digits; the name is short, so a temporary never hits the length limit.
bool isTempName(std::string_view name);

/// A fresh random name of that form.
std::string newTempName();

/// Creates a new, empty named temporary file in dir (mode 0600) and returns it opened for
/// reading and writing, holding an exclusive lock on it for as long as it stays open; its name
/// goes to name. An invalid Fd with errno set on failure.
Fd createNamedTemp(int dir, std::string& name);

/// Takes the exclusive lock of a writer on fd, where the file system has locks; false only
/// when another holder has it.
bool lockAsWriter(int fd);

/// Removes the named temporaries in dir whose writer is gone: those whose lock can be taken,
/// and, where the file system has no locks, those left unmodified for an hour. Each directory
/// is looked at once per process.
void removeStaleTemps(int dir);

/// Removes the temporary name in dir if it is still pending when this object ends, or when
/// SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process first; one at a time, single-threaded.
class PendingTemp {
 public:
  /// Starts watching name in dir; dir must stay open until this object ends.
  PendingTemp(int dir, const std::string& name);
  /// Removes the name unless committed.
  ~PendingTemp();
  PendingTemp(const PendingTemp&) = delete;
  PendingTemp& operator=(const PendingTemp&) = delete;
  /// The name was renamed into place: nothing is left to remove.
  void commit();

 private:
  int dir_;
  std::string name_;
  bool committed_ = false;
};

/// Installs the handlers that remove a pending temporary on SIGINT, SIGTERM, SIGHUP and SIGPIPE
/// (each only where the signal still has its default action), once per process.
void installInterruptCleanup();

}  // namespace gvo::sys
