// SPDX-License-Identifier: ISC
// camsim's view of the mount table, what it reads of a descriptor's
// mount, and the unmount that both halves of its mount code share: the
// claim's of a dead mount, and the own mount's at the stop.
#ifndef SIM_MOUNT_TABLE_H
#define SIM_MOUNT_TABLE_H

#include <string>
#include <vector>

// One line of /proc/self/mountinfo:
// id parent major:minor root point options [tags...] - fstype source super
struct Mount {
	std::string id, parent, dev, point, fstype, source, super;
};

// This process's mounts, in the order they were made; false when the
// table cannot be read.
bool mounts(std::vector<Mount> *v);
const Mount *find_mount(const std::vector<Mount> &v, const std::string &id);
// Whether the table lists id, or cannot be read.
bool listed(const std::string &id);

// What a descriptor's mount is, from the kernel's cached attributes: a
// FUSE mount whose server is gone still answers this.
bool mount_of(int fd, std::string *id, std::string *dev);

bool has_option(const std::string &options, const std::string &opt);
extern const char camsim_fstype[];
// A mount of this user's camsims: the kernel sets user_id to whoever
// mounted, fusermount3 to its caller's uid.
bool is_users_camsim(const Mount &m);

std::string fd_path(int fd);
std::string parent_of(const std::string &path);
std::string base_of(const std::string &path);

// Detaches the mount whose root fd is, verified to be id, now at path;
// true when the mount table no longer lists it.  A mount covered by
// another is left; *why then says what covers it and what to run.
bool detach(int fd, const std::string &id, const std::string &path,
    std::string *why);

#endif
