// The descriptor layer over a recording test driver on the simulated core:
// path lookup, descriptors, requests and the errno values of each failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/fio/fs/vfs.h"

namespace {

// Handles the test driver gives out, chosen by the opened path.
constexpr uint32_t kHandleChar = 1;
// After the open a request carries just the handle, so the driver's later answers on file type and
// delay are chosen by it.
constexpr uint32_t kHandleDir = 2;
constexpr uint32_t kHandlePipe = 3;
constexpr uint32_t kHandleSlow = 4;  // opens and reads wait 5 ms in the driver

// A driver that records every request and answers from a script.
struct FakeDriver {
  std::vector<uint32_t> codes;
  std::vector<std::string> paths;  // path argument of path requests
  uint32_t open_flags = 0, open_mode = 0;
  int closes = 0;
  int open_error = 0;  // returned for opens of ".../busy"
  // A nonzero value here or in close_error is returned in place of success, so a test can follow
  // it into VFS_ERRNO.
  int stat_error = 0;
  int close_error = 0;
  uint32_t size = 100;
  int32_t read_done = 7;
  int dir_left = 0;  // entries still to list
  // Assigning a fresh object clears the recorded requests and restores the scripted answers
  // together.
  void reset() { *this = FakeDriver{}; }
};
FakeDriver g_fake;

// Stands in for a device driver. Results go out through the pointers in the request, and the
// return value is 0 or the error the layer is expected to report. Each request is recorded before
// it is answered, so refused ones are counted too.
int fake_request(vfs_request* r) {
  g_fake.codes.push_back(r->code);
  switch (r->code) {
    case VFS_REQ_OPEN: {
      const std::string path = r->u.open.path;
      g_fake.paths.push_back(path);
      g_fake.open_flags = r->u.open.flags;
      g_fake.open_mode = r->u.open.mode;
      if (path.size() >= 5 && path.compare(path.size() - 5, 5, "/busy") == 0) return g_fake.open_error;
      // The name is tested for "slow" first, then "dir", then "pipe"; any other path gets the
      // character device handle.
      if (path.find("slow") != std::string::npos) {
        // The delay puts the calling task to sleep inside the driver, which gives other tasks the
        // chance to use the layer halfway through a request.
        dly_tsk(5);
        *r->u.open.handle = kHandleSlow;
        return 0;
      }
      *r->u.open.handle = path.find("dir") != std::string::npos    ? kHandleDir
                          : path.find("pipe") != std::string::npos ? kHandlePipe
                                                                   : kHandleChar;
      return 0;
    }
    // The close is counted even when an error is returned, so a test can tell a failed close from
    // one that was not sent.
    case VFS_REQ_CLOSE: ++g_fake.closes; return g_fake.close_error;
    case VFS_REQ_READ:
    case VFS_REQ_WRITE:
      // The count comes from the script and not from the request, so a write of 0 bytes can report
      // 3.
      if (r->u.io.handle == kHandleSlow) dly_tsk(5);
      *r->u.io.count = g_fake.read_done;
      return 0;
    case VFS_REQ_FSTAT:
      if (g_fake.stat_error) return g_fake.stat_error;
      r->u.fstat.st->mode = r->u.fstat.handle == kHandleDir    ? VFS_S_IFDIR
                            : r->u.fstat.handle == kHandlePipe ? VFS_S_IFIFO
                                                               : VFS_S_IFCHR;
      r->u.fstat.st->size = g_fake.size;
      return 0;
    case VFS_REQ_READDIR:
      // Names count down: with dir_left at 2 the entries are e2 and e1, and then a count of 0
      // marks the end of the directory.
      if (g_fake.dir_left > 0) {
        auto* e = static_cast<vfs_dirent*>(r->u.io.buf);
        std::snprintf(e->name, sizeof e->name, "e%d", g_fake.dir_left--);
        *r->u.io.count = VFS_DIRENT_SIZE;
      } else {
        *r->u.io.count = 0;
      }
      return 0;
    case VFS_REQ_REMOVE:
    case VFS_REQ_RMDIR: g_fake.paths.push_back(r->u.path.path); return 0;
    case VFS_REQ_MKDIR:
      g_fake.paths.push_back(r->u.mkdir.path);
      // Shares open_mode with the open request, so a test must look at it before the next open or
      // mkdir.
      g_fake.open_mode = r->u.mkdir.mode;
      return 0;
    case VFS_REQ_RENAME: g_fake.paths.push_back(std::string(r->u.rename.from) + ">" + r->u.rename.to); return 0;
    case VFS_REQ_SEEK: return 0;
    // VFS requests that have no case here, such as the status by path, end up as VFS_ENOTSUP.
    default: return VFS_ENOTSUP;
  }
}

int count_code(uint32_t code) {
  int n = 0;
  for (uint32_t c : g_fake.codes) n += c == code;
  return n;
}

// These are set anew by each run() and belong to the core of that run, so they mean nothing after
// it returns.
vfs_node* g_root;
vfs_node* g_dev;
vfs_node* g_mnt;
vfs_node* g_rom;  // read-only

// Runs body in a task on a fresh core with the layer started and four
// nodes registered ("/", "/dev", "/mnt" and the read-only "/rom").
void run(const std::function<void()>& body) {
  // The layer is used from inside a task because it relies on kernel services and keeps an errno
  // for each task. An ASSERT that fails in the setup leaves the task function, so body does not
  // run on a half-built layer.
  harness::KernelRig rig;
  const auto r = rig.run_task([&] {
    g_fake.reset();
    ASSERT_EQ(vfs_init(), 0);
    g_root = vfs_mount_add("/", 0, fake_request);
    g_dev = vfs_mount_add("/dev", 0, fake_request);
    g_mnt = vfs_mount_add("/mnt", 0x10, fake_request);
    g_rom = vfs_mount_add("/rom", VFS_NODE_RDONLY, fake_request);
    ASSERT_TRUE(g_root && g_dev && g_mnt && g_rom);
    body();
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

// Tasks running std::function bodies.
std::vector<std::function<void()>> g_bodies;
// The task gets an index and not a pointer, because push_back may move the stored functions.
// Entries are not removed, so an index stays right from one test to the next.
void trampoline(VP_INT i) { g_bodies[static_cast<size_t>(i)](); }
// TA_ACT makes the new task ready as soon as it is created, and the priority decides what happens
// next. At 5 it runs before spawn returns, until it waits or ends; at 11 it has to wait until the
// test's own task sleeps. The functions capture locals by reference, so the test body must stay in
// scope until they are done.
ID spawn(PRI pri, std::function<void()> fn) {
  g_bodies.push_back(std::move(fn));
  const T_CTSK c{TA_ACT, static_cast<VP_INT>(g_bodies.size() - 1), reinterpret_cast<FP>(&trampoline), pri, 0x2000,
                 nullptr};
  const ER_ID id = acre_tsk(&c);
  EXPECT_GT(id, 0);
  return id;
}

struct LookupCase {
  const char* cwd;  // nullptr: the root
  std::string path;
  int err;  // 0: resolves
  // Null on a path that resolves means that the normalised text is not compared.
  const char* norm;
  const char* node;  // name of the mount node
};

TEST(VfsLookup, PathsResolveToTheirMountNodeAndNormalisedPath) {
  // Fourteen characters is the longest name a path component may have, and fifteen is one too
  // many.
  const std::string c14(14, 'c'), c15(15, 'c');
  // Builds the longest path allowed: 4 characters, then 16 times 15, then 11, which makes 255.
  std::string long_ok = "/dev";
  for (int i = 0; i < 16; ++i) long_ok += "/" + c14;
  long_ok += "/" + std::string(10, 'e');
  // The mount node is picked after "." and ".." are worked out, so /dev/../mnt/x belongs to mnt
  // and /dev/.. to the root. The length limit applies to the text before that: 250 extra slashes
  // make 255 characters and pass, 251 fail, though both would shrink to /dev. A relative path
  // counts the current directory and a separator as well. An overlong name is refused even if a
  // later ".." would remove it.
  const std::vector<LookupCase> cases = {
      {nullptr, "/dev/null", 0, "/dev/null", "dev"},
      {nullptr, "/dev/x/..", 0, "/dev", "dev"},
      {nullptr, "/dev//a///b/", 0, "/dev/a/b", "dev"},
      {nullptr, "/dev/./a/./b/.", 0, "/dev/a/b", "dev"},
      {nullptr, "/dev/a/b/../c", 0, "/dev/a/c", "dev"},
      {nullptr, "/dev/../mnt/x", 0, "/mnt/x", "mnt"},
      {nullptr, "/dev/a/../../mnt", 0, "/mnt", "mnt"},
      {nullptr, "/dev/..", 0, "/", ""},
      {nullptr, "/", 0, "/", ""},
      {nullptr, "//./dev", 0, "/dev", "dev"},
      {nullptr, "/dev/", 0, "/dev", "dev"},
      {nullptr, "dev/null", 0, "/dev/null", "dev"},
      {"/", "mnt/a", 0, "/mnt/a", "mnt"},
      {"/mnt/sub", "x/../y", 0, "/mnt/sub/y", "mnt"},
      {"/mnt/sub", "../../dev/null", 0, "/dev/null", "dev"},
      {nullptr, "/dev/" + c14, 0, nullptr, "dev"},
      {nullptr, "", VFS_ENOENT, nullptr, nullptr},
      {nullptr, "/nosuch", VFS_ENOENT, nullptr, nullptr},
      {nullptr, "/nosuch/x", VFS_ENOENT, nullptr, nullptr},
      {nullptr, "/" + c15, VFS_ENOENT, nullptr, nullptr},  // no more text: only the name test
      {nullptr, "/" + c15 + "/x", VFS_ENAMETOOLONG, nullptr, nullptr},
      {nullptr, "/dev/" + c15, VFS_ENAMETOOLONG, nullptr, nullptr},
      {nullptr, "/dev/" + c15 + "/..", VFS_ENAMETOOLONG, nullptr, nullptr},
      {nullptr, "/dev/a/" + c15 + "/b", VFS_ENAMETOOLONG, nullptr, nullptr},
      {nullptr, "/dev/" + std::string(250, '/'), 0, "/dev", "dev"},  // 255 characters
      {nullptr, "/dev/" + std::string(251, '/'), VFS_ENAMETOOLONG, nullptr, nullptr},
      {"/mnt/sub", "./" + std::string(244, '/'), 0, "/mnt/sub", "mnt"},                // 8 + 1 + 246 = 255
      {"/mnt/sub", "./" + std::string(245, '/'), VFS_ENAMETOOLONG, nullptr, nullptr},  // 8 + 1 + 247 > 255
  };
  run([&] {
    for (const LookupCase& c : cases) {
      SCOPED_TRACE("path \"" + c.path + "\" cwd " + (c.cwd ? c.cwd : "/"));
      // The record holds a plain char pointer, so the text needs a writable copy that outlives the
      // lookup. The pointer is cleared again before the copy goes out of scope.
      std::string cwd_store = c.cwd ? c.cwd : "";
      vfs_proc_record()->cwd = c.cwd ? cwd_store.data() : nullptr;
      VFS_ERRNO = 0;
      char* norm = nullptr;
      vfs_node* node = vfs_lookup(c.path.c_str(), &norm);
      vfs_proc_record()->cwd = nullptr;
      if (c.err) {
        EXPECT_EQ(node, nullptr);
        // A failed lookup leaves the output pointer null, so the caller has nothing to free.
        EXPECT_EQ(norm, nullptr);
        EXPECT_EQ(VFS_ERRNO, c.err);
        continue;
      }
      ASSERT_NE(node, nullptr) << "errno " << VFS_ERRNO;
      EXPECT_STREQ(node->name, c.node);
      if (c.norm) {
        EXPECT_STREQ(norm, c.norm);
      }
      // A successful lookup hands over two things: a reference to the node, given back with
      // vfs_node_put, and the normalised path, given back with vfs_free.
      EXPECT_EQ(node->refs, 2);  // the list's and ours
      vfs_node_put(node);
      EXPECT_EQ(node->refs, 1);
      EXPECT_EQ(vfs_free(norm), 0);
    }
    EXPECT_EQ(long_ok.size(), 255u);
    // The second argument may be null when the caller wants just the node.
    vfs_node* n = vfs_lookup(long_ok.c_str(), nullptr);
    EXPECT_EQ(n, g_dev);
    vfs_node_put(n);
    EXPECT_EQ(vfs_lookup(nullptr, nullptr), nullptr);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOENT);
  });
}

TEST(VfsMount, RegistrationErrors) {
  run([] {
    struct Case {
      const char* path;
      vfs_request_fn fn;
      int err;
    };
    // A mount path is a slash and one name: a missing slash or a second level gives VFS_EPERM. The
    // overlong name is one letter longer than the one that succeeds below, and a path already
    // registered, the root included, gives VFS_EEXIST.
    const Case cases[] = {
        {nullptr, fake_request, VFS_EINVAL}, {"", fake_request, VFS_EINVAL},
        {"/x", nullptr, VFS_EINVAL},         {"x", fake_request, VFS_EPERM},
        {"/a/b", fake_request, VFS_EPERM},   {"/aaaaaaaaaaaaaaa", fake_request, VFS_ENAMETOOLONG},
        {"/dev", fake_request, VFS_EEXIST},  {"/", fake_request, VFS_EEXIST},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path ? c.path : "(null)");
      VFS_ERRNO = 0;
      EXPECT_EQ(vfs_mount_add(c.path, 0, c.fn), nullptr);
      EXPECT_EQ(VFS_ERRNO, c.err);
    }
    vfs_node* n = vfs_mount_add("/aaaaaaaaaaaaaa", 7, fake_request);
    ASSERT_NE(n, nullptr);
    // The second argument of vfs_mount_add is kept as it is in the node's word.
    EXPECT_EQ(n->word, 7u);
    EXPECT_EQ(vfs_lookup("/aaaaaaaaaaaaaa/q", nullptr), n);
  });
}

TEST(VfsOpen, FlagsModesAndFailures) {
  run([] {
    struct Case {
      const char* path;
      int flags;
      int err;
    };
    g_fake.open_error = VFS_EEXIST;
    // The access bits are checked before the read-only node, so /rom/a with flags 0 gives
    // VFS_EINVAL and not VFS_EROFS. Create and truncate count as writing even when the file is
    // opened for reading.
    const Case cases[] = {
        {"/mnt/a", 0, VFS_EINVAL},  // neither read nor write
        {"/mnt/a", VFS_O_APPEND, VFS_EINVAL},
        {"/rom/a", VFS_O_WRONLY, VFS_EROFS},
        {"/rom/a", VFS_O_RDONLY | VFS_O_CREAT, VFS_EROFS},
        {"/rom/a", VFS_O_RDONLY | VFS_O_TRUNC, VFS_EROFS},
        {"/rom/a", 0, VFS_EINVAL},
        {"/mnt/busy", VFS_O_RDWR, VFS_EEXIST},  // the driver's own value
        {"/nosuch/a", VFS_O_RDWR, VFS_ENOENT},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
      VFS_ERRNO = 0;
      EXPECT_EQ(vfs_open(c.path, c.flags, 0), -1);
      EXPECT_EQ(VFS_ERRNO, c.err);
    }
    // Nothing was left behind: no descriptor, node references as before.
    EXPECT_EQ(count_code(VFS_REQ_OPEN), 1);
    EXPECT_EQ(g_mnt->refs, 1);
    // Getting descriptor 0 also shows that the failed opens above left no slot in use.
    EXPECT_EQ(vfs_open("/rom/a", VFS_O_RDONLY, 0), 0);  // reading a read-only node is fine

    vfs_proc_record()->umask = 022;
    // The mode is cut to its permission bits and then masked: 0170777 becomes 0777, and without
    // 022 it is 0755. The layer adds 0x8000 for a regular file.
    const int fd = vfs_open("/mnt/new", VFS_O_RDWR | VFS_O_CREAT | VFS_O_TRUNC, 0170777);
    EXPECT_EQ(fd, 1);
    EXPECT_EQ(g_fake.open_mode, 0x8000u | 0755u);  // regular file, umask and type bits gone
    EXPECT_EQ(g_fake.open_flags, VFS_O_RDWR | VFS_O_CREAT | VFS_O_TRUNC);
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_GETFL, 0), static_cast<int>(VFS_O_RDWR));  // create and truncate not kept
    EXPECT_EQ(g_mnt->refs, 2);                                               // held by the open file
    EXPECT_EQ(vfs_open("/mnt/x", VFS_O_RDONLY, 0777), 2);
    EXPECT_EQ(g_fake.open_mode, 0u);  // no create: mode 0
    // vfs_creat is an open for writing with create and truncate, which makes the flag word 0x302.
    // The umask 022 is still set but takes nothing away from 0600.
    EXPECT_EQ(vfs_creat("/mnt/c", 0600), 3);
    EXPECT_EQ(g_fake.open_flags, 0x302u);
    EXPECT_EQ(g_fake.open_mode, 0x8000u | 0600u);
    EXPECT_EQ(g_fake.paths.back(), "/mnt/c");
  });
}

TEST(VfsOpen, SixtyFifthOpenFindsNoDescriptor) {
  run([] {
    // Each open takes the lowest free slot, so the descriptors come out as 0 to 63 in order.
    for (int i = 0; i < VFS_FD_MAX; ++i) ASSERT_EQ(vfs_open("/dev/null", VFS_O_RDWR, 0), i);
    VFS_ERRNO = 0;
    EXPECT_EQ(vfs_open("/dev/null", VFS_O_RDWR, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EMFILE);
    // The slot is reserved before the driver is asked. With a full table the open fails first, so
    // there is nothing in the driver to undo.
    EXPECT_EQ(count_code(VFS_REQ_OPEN), VFS_FD_MAX);  // the driver never saw it
    const uint32_t gen = vfs_proc_record()->generation;
    EXPECT_EQ(vfs_close(17), 0);
    EXPECT_EQ(vfs_proc_record()->generation, gen + 1);
    EXPECT_EQ(vfs_open("/dev/null", VFS_O_RDWR, 0), 17);  // the lowest free slot
    for (int i = 0; i < VFS_FD_MAX; ++i) EXPECT_EQ(vfs_close(i), 0);
    // The 64 closes of the loop and the earlier close of 17 make 65.
    EXPECT_EQ(g_fake.closes, VFS_FD_MAX + 1);
    EXPECT_EQ(g_dev->refs, 1);
  });
}

TEST(VfsIo, DirectionCountAndDescriptorChecks) {
  run([] {
    const int rd = vfs_open("/mnt/r", VFS_O_RDONLY, 0);
    const int wr = vfs_open("/mnt/w", VFS_O_WRONLY, 0);
    ASSERT_EQ(rd, 0);
    ASSERT_EQ(wr, 1);
    char buf[16];
    struct Case {
      const char* what;
      std::function<int()> call;
      int err;
    };
    // Every one of these calls must fail in the layer itself. Descriptors are tested below the
    // range, above it and in a free slot, since each could otherwise lead to a bad table access.
    const std::vector<Case> cases = {
        {"read count -1", [&] { return vfs_read(rd, buf, -1); }, VFS_EINVAL},
        {"write count -1", [&] { return vfs_write(wr, buf, -1); }, VFS_EINVAL},
        {"read write-only", [&] { return vfs_read(wr, buf, 4); }, VFS_EACCES},
        {"write read-only", [&] { return vfs_write(rd, buf, 4); }, VFS_EACCES},
        {"read fd 64", [&] { return vfs_read(64, buf, 4); }, VFS_EBADF},
        {"read fd -1", [&] { return vfs_read(-1, buf, 4); }, VFS_EBADF},
        {"read free fd", [&] { return vfs_read(5, buf, 4); }, VFS_EBADF},
        {"close free fd", [&] { return vfs_close(5); }, VFS_EBADF},
        {"fstat free fd",
         [&] {
           vfs_status st;
           return vfs_fstat(9, &st);
         },
         VFS_EBADF},
        {"fstat NULL", [&] { return vfs_fstat(rd, nullptr); }, VFS_EINVAL},
        {"fcntl free fd", [&] { return vfs_fcntl(63, VFS_F_GETFL, 0); }, VFS_EBADF},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      VFS_ERRNO = 0;
      EXPECT_EQ(c.call(), -1);
      EXPECT_EQ(VFS_ERRNO, c.err);
    }
    EXPECT_EQ(count_code(VFS_REQ_READ) + count_code(VFS_REQ_WRITE), 0);  // none reached the driver
    g_fake.read_done = 3;
    EXPECT_EQ(vfs_read(rd, buf, 16), 3);
    // A count of 0 is valid and is still passed to the driver, whose scripted 3 comes back
    // unchanged.
    EXPECT_EQ(vfs_write(wr, buf, 0), 3);
    EXPECT_EQ(count_code(VFS_REQ_READ), 1);
    EXPECT_EQ(count_code(VFS_REQ_WRITE), 1);
    EXPECT_EQ(vfs_isatty(rd), 0);  // a character device, but the node has no terminal test
    EXPECT_EQ(vfs_close(rd), 0);
    VFS_ERRNO = 0;
    EXPECT_EQ(vfs_close(rd), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EBADF);
    // The driver's value reaches VFS_ERRNO as it is, so the number just has to be recognisable.
    g_fake.close_error = 105;
    EXPECT_EQ(vfs_close(wr), -1);  // the driver's close error is reported; the slot is free anyway
    EXPECT_EQ(VFS_ERRNO, 105);
    // Descriptor 0 is given out again because it was closed, which shows that the lowest free slot
    // is reused.
    EXPECT_EQ(vfs_open("/mnt/r", VFS_O_RDONLY, 0), 0);
  });
}

TEST(VfsSeek, WhenceTableAndPipes) {
  run([] {
    const int fd = vfs_open("/mnt/f", VFS_O_RDWR, 0);
    ASSERT_EQ(fd, 0);
    struct Case {
      int32_t offset;
      int whence;
      int32_t result;  // -1: fails with err, position unchanged
      int err;
    };
    // The cases build on each other, so their order matters. Whence 0 counts from the start, 1
    // from the current position and 2 from the size, 100 in the driver. The successful ones move
    // the position through 10, 15, 0, 0, 107 and 100. INT32_MAX is added at 107, where the sum no
    // longer fits in 32 bits and must be refused, not wrapped.
    const Case cases[] = {
        {10, 0, 10, 0},
        {5, 1, 15, 0},
        {-15, 1, 0, 0},
        {-1, 1, -1, VFS_EINVAL},
        {-1, 0, -1, VFS_EINVAL},
        {-100, 2, 0, 0},
        {-101, 2, -1, VFS_EINVAL},
        {7, 2, 107, 0},
        {0, 3, -1, VFS_EINVAL},
        {INT32_MAX, 1, -1, VFS_EINVAL},
        {-7, 1, 100, 0},
    };
    int32_t pos = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.offset) + " whence " + std::to_string(c.whence));
      VFS_ERRNO = 0;
      EXPECT_EQ(vfs_lseek(fd, c.offset, c.whence), c.result);
      if (c.result < 0) {
        EXPECT_EQ(VFS_ERRNO, c.err);
      } else {
        pos = c.result;
      }
      EXPECT_EQ(vfs_lseek(fd, 0, 1), pos);  // unchanged by a failure
    }
    // Six cases succeed, and the position query after each of the eleven cases is a seek as well,
    // so the driver sees 17. Refused seeks are not sent.
    EXPECT_EQ(count_code(VFS_REQ_SEEK), 6 + static_cast<int>(std::size(cases)));  // successes only
    const int pipe = vfs_open("/mnt/pipe", VFS_O_RDONLY, 0);
    VFS_ERRNO = 0;
    // The layer learns that this is a pipe from the status request, so even a seek to 0 depends on
    // that request.
    EXPECT_EQ(vfs_lseek(pipe, 0, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ESPIPE);
    g_fake.stat_error = 106;
    EXPECT_EQ(vfs_lseek(fd, 0, 0), -1);  // the status request's failure
    EXPECT_EQ(VFS_ERRNO, 106);
  });
}

TEST(VfsFcntl, DuplicatesAndDescriptorFlags) {
  run([] {
    const int fd = vfs_open("/mnt/f", VFS_O_RDWR | VFS_O_APPEND, 0);
    ASSERT_EQ(fd, 0);
    VFS_ERRNO = 0;
    // 64 is accepted as a lowest descriptor but leaves no slot to search, hence VFS_EMFILE; 65 and
    // -1 are outside the accepted range and give VFS_EINVAL.
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_DUPFD, 64), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EMFILE);
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_DUPFD, 65), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EINVAL);
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_DUPFD, -1), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EINVAL);
    EXPECT_EQ(vfs_fcntl(fd, 8, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EINVAL);
    EXPECT_EQ(vfs_fcntl(fd, -2, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EINVAL);
    // Commands 5 to 7 are accepted and give 0 with the argument 99, unlike the unknown numbers 8
    // and -2.
    for (int cmd = 5; cmd <= 7; ++cmd) EXPECT_EQ(vfs_fcntl(fd, cmd, 99), 0);

    // The search for a free slot starts at the argument. vfs_dup starts from the bottom, so it
    // finds 1.
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_DUPFD, 40), 40);
    const int d = vfs_dup(fd);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_GETFD, 0), 0);
    // Just the lowest bit of the 3 is stored, and the call returns the bit that was there before.
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_SETFD, 3), 0);  // previous bit
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_GETFD, 0), 1);
    EXPECT_EQ(vfs_fcntl(d, VFS_F_GETFD, 0), 0);  // per descriptor
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_SETFD, 0), 1);

    EXPECT_EQ(vfs_fcntl(fd, VFS_F_GETFL, 0), 0x000b);
    // The call returns the old flags. The new ones are 0x0003 | 0x301c, or 0x301f: the access bits
    // stay although 0xffff asked for everything. Setting 0 later clears the changeable bits, the
    // append bit among them, and leaves 0x0003.
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_SETFL, 0xffff), 0x000b);                 // only the bits 0x301c change
    EXPECT_EQ(vfs_fcntl(d, VFS_F_GETFL, 0), (0x0003 | 0x301c) & ~0xcfe0);  // shared by the duplicate
    EXPECT_EQ(vfs_fcntl(d, VFS_F_SETFL, 0), 0x301f);
    EXPECT_EQ(vfs_fcntl(fd, VFS_F_GETFL, 0), 0x0003);

    // Three descriptors, one open file: one close reaches the driver.
    EXPECT_EQ(vfs_close(fd), 0);
    EXPECT_EQ(vfs_close(40), 0);
    EXPECT_EQ(g_fake.closes, 0);
    g_fake.read_done = 2;
    char b[4];
    EXPECT_EQ(vfs_read(d, b, 4), 2);  // still open
    EXPECT_EQ(vfs_close(d), 0);
    // The duplicates share one open file with one node reference, so the driver's close and the
    // release of the node wait for the last descriptor.
    EXPECT_EQ(g_fake.closes, 1);
    EXPECT_EQ(g_mnt->refs, 1);
  });
}

TEST(VfsConcurrency, ReservedSlotsAndReferencesAcrossTasks) {
  run([] {
    std::vector<std::string> trace;
    // While this task's open waits in the driver, its slot stays reserved:
    // another task gets the next one and cannot close the reserved one.
    spawn(11, [&] {
      // Priority 11 is too low to run now. This task gets its turn when the open below goes to
      // sleep in the driver for 5 ms, so its two trace lines come first.
      trace.push_back("fast open " + std::to_string(vfs_open("/mnt/fast", VFS_O_RDWR, 0)));
      VFS_ERRNO = 0;
      const int r = vfs_close(0);
      trace.push_back("close 0: " + std::to_string(r) + " errno " + std::to_string(VFS_ERRNO));
    });
    trace.push_back("slow open " + std::to_string(vfs_open("/mnt/slow", VFS_O_RDWR, 0)));
    const std::vector<std::string> want = {"fast open 1", "close 0: -1 errno 109", "slow open 0"};
    EXPECT_EQ(trace, want);

    // A close while another task's read waits in the driver: the file stays
    // open until the read is over, then the driver sees its one close.
    int read_result = 0;
    // Priority 5 lets the reader run at once. It enters the driver, sleeps there, and control
    // comes back here with the read still under way.
    spawn(5, [&] {
      char b[4];
      read_result = vfs_read(0, b, 4);
    });
    EXPECT_EQ(vfs_close(0), 0);  // the reader is asleep in the driver
    EXPECT_EQ(g_fake.closes, 0);
    // Longer than the 5 ms the driver waits, so the read is over when the results are checked.
    dly_tsk(10);
    EXPECT_EQ(read_result, g_fake.read_done);
    EXPECT_EQ(g_fake.closes, 1);
    ASSERT_GE(g_fake.codes.size(), 2u);
    EXPECT_EQ(g_fake.codes[g_fake.codes.size() - 2], static_cast<uint32_t>(VFS_REQ_READ));
    EXPECT_EQ(g_fake.codes.back(), static_cast<uint32_t>(VFS_REQ_CLOSE));  // sent by the reader's release
    // Slot 0 has been free since the close, even while the read was still going on, and the
    // descriptor is checked before the null buffer matters.
    EXPECT_EQ(vfs_read(0, nullptr, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EBADF);
  });
}

TEST(VfsPaths, PathRequestsCarryTheNormalisedPath) {
  run([] {
    vfs_proc_record()->umask = 027;
    EXPECT_EQ(vfs_remove("/mnt/a/../b"), 0);
    EXPECT_EQ(vfs_mkdir("/mnt/d/", 0777), 0);
    // 0777 without 027 is 0750. Unlike an open that creates a file, mkdir adds no type bit.
    EXPECT_EQ(g_fake.open_mode, 0750u);
    EXPECT_EQ(vfs_rmdir("/mnt//d"), 0);
    EXPECT_EQ(vfs_rename("/mnt/x", "/mnt/./y"), 0);
    const std::vector<std::string> want = {"/mnt/b", "/mnt/d", "/mnt/d", "/mnt/x>/mnt/y"};
    EXPECT_EQ(g_fake.paths, want);
    // Both paths resolve but belong to different nodes, and a rename is a single request to one
    // driver. The reference counts at the end show that both nodes were given back after this
    // failure.
    EXPECT_EQ(vfs_rename("/mnt/x", "/dev/y"), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EXDEV);
    EXPECT_EQ(vfs_remove("/nosuch/x"), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOENT);
    vfs_status st;
    EXPECT_EQ(vfs_stat("/mnt/x", &st), -1);  // the test driver knows no status by path
    EXPECT_EQ(VFS_ERRNO, VFS_ENOTSUP);
    EXPECT_EQ(g_mnt->refs, 1);
    EXPECT_EQ(g_dev->refs, 1);
  });
}

TEST(VfsDir, OpenReadRewindClose) {
  run([] {
    VFS_ERRNO = 0;
    EXPECT_EQ(vfs_opendir("/mnt/file"), nullptr);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOTDIR);
    EXPECT_EQ(g_fake.closes, 1);  // opened, found not a directory, closed
    vfs_dir* d = vfs_opendir("/mnt/dir");
    ASSERT_NE(d, nullptr);
    // Had the failed attempt kept its slot, this would be 1.
    EXPECT_EQ(d->fd, 0);  // the descriptor of the failed attempt was freed
    EXPECT_EQ(g_fake.open_flags, VFS_O_RDONLY);
    EXPECT_EQ(vfs_fcntl(d->fd, VFS_F_GETFD, 0), 1);  // close-on-exec
    // The setting starts at the first vfs_readdir, as the entries are made up when they are asked
    // for.
    g_fake.dir_left = 2;
    vfs_dirent* e = vfs_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "e2");
    e = vfs_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "e1");
    // The driver's count of 0 turns into a null pointer at the end of the directory.
    EXPECT_EQ(vfs_readdir(d), nullptr);
    EXPECT_EQ(vfs_rewinddir(d), 0);
    EXPECT_EQ(vfs_closedir(d), 0);
    EXPECT_EQ(g_fake.closes, 2);
  });
}

TEST(VfsErrno, EachTaskHasItsOwn) {
  run([] {
    VFS_ERRNO = 0;
    int other = -1;
    // The new task has the higher priority and does not wait, so it has finished and set other by
    // the time spawn returns.
    spawn(5, [&] {
      EXPECT_EQ(vfs_open("/nosuch", VFS_O_RDWR, 0), -1);
      other = VFS_ERRNO;
    });
    EXPECT_EQ(other, VFS_ENOENT);
    EXPECT_EQ(VFS_ERRNO, 0);  // untouched by the other task's failure
    EXPECT_EQ(vfs_read(70, nullptr, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EBADF);
  });
}

TEST(VfsProc, OwnerLockWaitsForTheOwner) {
  run([] {
    vfs_proc* p = vfs_proc_record();
    std::vector<std::string> trace;
    EXPECT_EQ(vfs_proc_lock(p), 0);
    // Locking again as the owner does not add a level, so the single unlock below is enough to
    // free the record.
    EXPECT_EQ(vfs_proc_lock(p), 0);  // the owner again: at once
    ID self = 0;
    get_tid(&self);
    EXPECT_EQ(p->owner, self);
    // The waiter runs at once, fails to unlock what it does not own, and blocks in vfs_proc_lock,
    // so "wait" is recorded before "release". When the lock is given up it goes ahead of this
    // task, which puts "got" before "after".
    ID waiter = spawn(5, [&] {
      EXPECT_EQ(vfs_proc_unlock(p), -1);  // not the owner
      trace.push_back("wait");
      EXPECT_EQ(vfs_proc_lock(p), 0);
      trace.push_back("got");
      EXPECT_EQ(vfs_proc_unlock(p), 0);
    });
    trace.push_back("release");
    EXPECT_EQ(vfs_proc_unlock(p), 0);  // one unlock frees it; the waiter runs at once
    trace.push_back("after");
    const std::vector<std::string> want = {"wait", "release", "got", "after"};
    EXPECT_EQ(trace, want);
    EXPECT_EQ(p->owner, 0);
    T_RTSK rt{};
    EXPECT_EQ(ref_tsk(waiter, &rt), E_OK);
    // A wake-up left in the queue would make a later sleep of that task end early, so the
    // hand-over has to use up exactly what it sends.
    EXPECT_EQ(rt.wupcnt, 0u);  // no stray wake-up left behind
  });
}

TEST(VfsHeap, AllocateZeroResizeFree) {
  run([] {
    auto* z = static_cast<unsigned char*>(vfs_zalloc(2));
    ASSERT_NE(z, nullptr);
    // Two bytes were asked for, but the test expects 64 zeroed ones: the block is larger than the
    // request, and the ten characters copied below rely on that too.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
    std::memcpy(z, "0123456789", 10);
    auto* r = static_cast<char*>(vfs_realloc(z, 4));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r, 4), "0123");
    // The block was last sized to 4, so growing it to 100 promises just those 4 bytes; the rest is
    // not set.
    r = static_cast<char*>(vfs_realloc(r, 100));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r, 4), "0123");  // only the smaller size was copied
    EXPECT_EQ(vfs_realloc(r, 0), nullptr);
    EXPECT_EQ(vfs_free(nullptr), 0);
    // With a null pointer vfs_realloc works as a plain allocation.
    void* a = vfs_realloc(nullptr, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(vfs_free(a), E_OK);
    EXPECT_EQ(vfs_alloc(64u << 20), nullptr);  // more than the pool
    void* big = vfs_alloc(16);
    // A failed resize returns null but does not free the old block. The caller still owns it and
    // has to keep its old pointer to release it.
    EXPECT_EQ(vfs_realloc(big, 64u << 20), nullptr);  // the old block stays
    EXPECT_EQ(vfs_free(big), E_OK);
  });
}

}  // namespace
