// SPDX-License-Identifier: ISC
// The own-mount half of camsim's mount code: the mount just made, known by
// its root's descriptor, found and recorded, and taken down wherever it
// is, never anything else.
#include "mountpoint.h"
#include "mount_table.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

bool
find_own_mount(const Claim &c, OwnMount *own, std::string *why)
{
	std::string id, dev, dir_id, dir_dev;
	std::vector<Mount> table;
	int fd = openat(c.parent, c.name.c_str(),
	    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	// where a rename since the claim has taken it
	std::string parent = fd_path(c.parent);
	std::string path = (parent == "/" ? "" : parent) + "/" + c.name;

	if (fd < 0 || !mount_of(fd, &id, &dev) ||
	    !mount_of(c.dir, &dir_id, &dir_dev) || !mounts(&table)) {
		*why = strerror(errno);
	} else {
		const Mount *m = find_mount(table, id);
		const Mount *under = m ? find_mount(table, m->parent) : nullptr;
		bool ours = m != nullptr && is_users_camsim(*m) &&
		    m->point == path;
		// root's mount, through the directory's descriptor, lands on
		// whatever was mounted there since the claim: it is this
		// camsim's all the same, topmost, and goes
		bool stacked = ours && m->parent != dir_id && under != nullptr &&
		    under->point == path;
		if (!ours || (m->parent != dir_id && !stacked)) {
			*why = "no camsim mount of this user's right on it";
		} else {
			own->root = fd;
			own->id = id;
			own->path = path;
			if (stacked) {
				own->covers = "a " + under->fstype + " mount (" +
				    under->source + ") made there meanwhile";
				*why = own->covers;
				return false;
			}
			std::string rec = "dev " + dev + "\n";
			if (pwrite(c.record, rec.data(), rec.size(), 0) ==
			    (ssize_t)rec.size())
				return true;
			*why = "its record: " + std::string(strerror(errno));
			return false;	// found all the same, for the caller to take down
		}
	}
	if (fd >= 0)
		close(fd);
	return false;
}

bool
unmount_own(const OwnMount &own, std::string *why)
{
	std::vector<Mount> table;
	bool readable = mounts(&table);
	const Mount *m = readable ? find_mount(table, own.id) : nullptr;
	std::string where = m ? m->point : own.path;

	if (readable && m == nullptr)
		return true;	// taken down already, by hand
	if (detach(own.root, own.id, where, why))
		return true;
	if (where != own.path)
		*why += " (moved from " + own.path + ")";
	return false;
}
