// SPDX-License-Identifier: ISC
// fuse_tree: a FUSE file system of two empty directories, the root and
// "sub", for the tests of a mount point that lies inside another FUSE
// file system without being its mount point.
//   fuse_tree MOUNTPOINT      serves until SIGTERM or SIGINT
#define FUSE_USE_VERSION 35

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <fuse.h>

static int
tree_getattr(const char *path, struct stat *st, struct fuse_file_info *)
{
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

	if (argc != 2)
		return 1;
	memset(&ops, 0, sizeof(ops));
	ops.getattr = tree_getattr;
	ops.readdir = tree_readdir;
	char *args[] = { argv[0], (char *)"-f", (char *)"-s",
	    (char *)"-oauto_unmount,fsname=fuse_tree", argv[1], nullptr };
	return fuse_main(5, args, &ops, nullptr);
}
