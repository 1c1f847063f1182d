// SPDX-License-Identifier: ISC
// fuse_tree: a FUSE file system of two empty directories, the root and
// "sub", for the tests of a mount point that lies inside another FUSE
// file system without being its mount point, and of other FUSE mounts
// that camsim finds on its way.
//   fuse_tree [-c] [-d] [-e] [-m] MOUNTPOINT serves until SIGTERM or SIGINT
//                                            (with -m, until SIGKILL)
//     -c  calls itself camsim (fsname and subtype)
//     -d  killed, leaves its mount dead (no auto_unmount)
//     -e  answers every lookup of attributes with ENOTCONN, alive
//     -m  reads the first request after INIT and never answers it, nor
//         reads another: a server on a dead link, or a hostile one
#define FUSE_USE_VERSION 35

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fuse.h>

#include <string>

static bool enotconn, mute;

static int
tree_getattr(const char *path, struct stat *st, struct fuse_file_info *)
{
	if (enotconn)
		return -ENOTCONN;
	while (mute)
		pause();	// a signal only wakes it to wait again
	memset(st, 0, sizeof(*st));
	if (strcmp(path, "/") != 0 && strcmp(path, "/sub") != 0)
		return -ENOENT;
	st->st_mode = S_IFDIR | 0755;
	st->st_nlink = 2;
	return 0;
}

static int
tree_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t,
    struct fuse_file_info *, enum fuse_readdir_flags)
{
	fill(buf, ".", nullptr, 0, (enum fuse_fill_dir_flags)0);
	fill(buf, "..", nullptr, 0, (enum fuse_fill_dir_flags)0);
	if (strcmp(path, "/") == 0)
		fill(buf, "sub", nullptr, 0, (enum fuse_fill_dir_flags)0);
	return 0;
}

int
main(int argc, char *argv[])
{
	struct fuse_operations ops;
	std::string opts = "-oauto_unmount,fsname=fuse_tree";
	int i = 1;

	for (; i < argc && argv[i][0] == '-'; i++) {
		if (strcmp(argv[i], "-c") == 0)
			opts += ",fsname=camsim,subtype=camsim";
		else if (strcmp(argv[i], "-d") == 0)
			opts.replace(0, strlen("-oauto_unmount,"), "-o");
		else if (strcmp(argv[i], "-e") == 0)
			enotconn = true;
		else if (strcmp(argv[i], "-m") == 0)
			mute = true;
		else
			return 1;
	}
	if (i != argc - 1)
		return 1;
	memset(&ops, 0, sizeof(ops));
	ops.getattr = tree_getattr;
	ops.readdir = tree_readdir;
	char *args[] = { argv[0], (char *)"-f", (char *)"-s",
	    (char *)opts.c_str(), argv[i], nullptr };
	return fuse_main(5, args, &ops, nullptr);
}
