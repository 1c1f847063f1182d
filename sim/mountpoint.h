// SPDX-License-Identifier: ISC
// camsim's mount point: claiming a directory for one camsim, knowing its
// own mount by descriptor, and taking down that mount and nothing else.
#ifndef SIM_MOUNTPOINT_H
#define SIM_MOUNTPOINT_H

#include <string>

// A directory claimed for this camsim, until it exits.  Every camsim of a
// user holds a locked record of its claim in a directory only that user
// can write: a second camsim on the directory finds the record locked, and
// a record found unlocked is that of a camsim that died.
struct Claim {
	std::string path;	// as the mount table names it
	std::string name;	// its last component
	int parent = -1;	// O_PATH: the directory holding it, held open
				// so that its inode, in the record's name, is
				// never a new directory's while the claim holds
	int dir = -1;		// O_PATH: the directory itself, under the mount
	int records = -1;	// the user's directory of records
	std::string record_name;
	int record = -1;	// the record, locked while camsim lives
	std::string cleared;	// a dead camsim mount cleared on the way
};

// Claims dir: resolves it (symlinks followed) to the path the mount table
// will name, waits a few seconds at most for a camsim of the same user
// that is starting there, clears a dead mount that such a camsim left
// there, and refuses a live FUSE mount.  false with the reason in *why.
bool claim_mountpoint(const std::string &dir, Claim *c, std::string *why);

// This camsim's mount, once made: its root's descriptor pins it wherever
// it is renamed to.
struct OwnMount {
	int root = -1;		// O_PATH of the mount's root
	std::string id;		// the mount table's id
	std::string path;	// where it was made
	std::string covers;	// what it landed on, when not the directory
};

// Finds the mount just made on the claimed directory: the topmost there,
// camsim's, this user's, right on that directory (no other camsim of the
// user's can mount there while the claim holds).  Records its device in
// the claim.  false with the reason in *why; m->root >= 0 then when the
// mount was found but cannot stay: its record could not be written, or
// it landed on another mount made on the directory since the claim
// (m->covers then names that one).
bool find_own_mount(const Claim &c, OwnMount *m, std::string *why);

// Takes down m, wherever it is now, and never anything else: true when it
// is down or already was.  A mount with another on it or inside it stays.
// On failure *why says what covers it, if anything, and what to run.
bool unmount_own(const OwnMount &m, std::string *why);

// Drops the claim's record: camsim stopped cleanly.
void release_claim(Claim *c);

// Leaves the claim's record, unlocked, for a mount that could not be
// taken down: the next camsim there knows it for this camsim's.
void keep_claim(Claim *c);

// True when /etc/fuse.conf lets users who are not root mount with
// allow_other, read as fusermount3 reads it.
bool user_allow_other(void);

#endif
