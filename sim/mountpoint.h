// SPDX-License-Identifier: ISC
// camsim's mount point: claiming it for one camsim, and finding and
// removing camsim mounts in the kernel's mount table.
#ifndef SIM_MOUNTPOINT_H
#define SIM_MOUNTPOINT_H

#include <string>

// Claims dir for this camsim: resolves it to the path the mount table will
// name (symlinks followed), clears a dead camsim mount left on it (saying
// so on standard error), refuses a live FUSE mount or a directory another
// camsim is claiming, and locks it until camsim exits.  Returns the lock's
// descriptor, or -1 with the reason in *why.
int claim_mountpoint(const std::string &dir, std::string *path,
    std::string *why);

// The mount table's id of the topmost camsim mount on path; "" if none.
std::string camsim_mount_id(const std::string &path);

// Where the mount with this id is now, after any rename above it; "" once
// it is gone.
std::string mount_point_of(const std::string &id);

// Detaches the FUSE mount on path (fusermount3 -u -z); false on failure.
bool lazy_unmount(const std::string &path);

// True when /etc/fuse.conf lets users who are not root mount with
// allow_other.
bool user_allow_other(void);

#endif
