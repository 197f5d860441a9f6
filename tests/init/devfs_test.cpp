// Device files on the simulated core: registration, the device API, the
// "/dev" driver behind the descriptor layer, "/dev/null" and open counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/fio/fs/vfs.h"
#include "src/init/devfs.h"

namespace {

// A device that records its requests.
struct Seen {
  // What count holds depends on op: the open count for open and close, the length asked for on
  // read and write, the sum of the four arguments for ioctl.
  uint32_t op, value, kind, count;
};
std::vector<Seen> g_seen;
// What rec_handler returns for an open request; 0 accepts it, an error code refuses it.
int g_open_error;

int rec_handler(dev_request* r) {
  Seen s{r->op, r->value, r->kind, 0};
  if (r->op == DEV_OP_OPEN || r->op == DEV_OP_CLOSE) s.count = r->u.oc.count;
  // The length is sampled here because a read overwrites it below, and the tests want the length
  // that was asked for.
  if (r->op == DEV_OP_READ || r->op == DEV_OP_WRITE) s.count = static_cast<uint32_t>(*r->u.io.len);
  if (r->op == DEV_OP_IOCTL) s.count = r->u.ioctl.a + r->u.ioctl.b + r->u.ioctl.c + r->u.ioctl.d;
  g_seen.push_back(s);
  // The request is recorded before this return, so a refused open also leaves an entry in g_seen.
  if (r->op == DEV_OP_OPEN) return g_open_error;
  // A read reports one byte by writing the length back. A write leaves the length alone, so the
  // caller sees all its bytes as taken.
  if (r->op == DEV_OP_READ) *r->u.io.len = 1;
  return 0;
}

// Runs body on a fresh core with the layer, "/", "/dev" and "/dev/null" up.
void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  const auto r = rig.run_task([&] {
    g_seen.clear();
    g_open_error = 0;
    // A failed ASSERT returns from this lambda only, so body never runs on a half-built layer.
    ASSERT_EQ(vfs_init(), 0);
    ASSERT_EQ(dev_root_init(), 0);
    ASSERT_EQ(dev_list_init(), 0);
    ASSERT_EQ(dev_null_init(), 0);
    body();
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

TEST(Devfs, RegistrationTable) {
  run([] {
    // The two sides of the name limit: 14 characters are accepted, 15 are not.
    const std::string n14(14, 'd'), n15(15, 'd');
    struct Case {
      const char* path;
      dev_handler_fn fn;
      int err;  // 0: registered
    };
    // Named strings, because the table below keeps only their c_str() pointers.
    const std::string p14 = "/dev/" + n14, p15 = "/dev/" + n15;
    // The row order matters: the first "/dev/vtty" has to succeed for the next two rows to be
    // duplicates. "null" is already taken by run().
    const Case cases[] = {
        {"/dev/vtty", rec_handler, 0},
        {"/dev/vtty", rec_handler, VFS_EEXIST},  // the second one
        {"/dev/./vtty", rec_handler, VFS_EEXIST},
        {p14.c_str(), rec_handler, 0},
        {p15.c_str(), rec_handler, VFS_ENAMETOOLONG},
        {"/dev/null", rec_handler, VFS_EEXIST},
        {"/dev", rec_handler, VFS_EPERM},
        {"/dev/a/b", rec_handler, VFS_EPERM},
        {"/", rec_handler, VFS_EPERM},
        {"/mnt/x", rec_handler, VFS_EPERM},
        {nullptr, rec_handler, VFS_EINVAL},
        {"/dev/x", nullptr, VFS_EINVAL},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path ? c.path : "(null)");
      // Cleared for each row, so that an error left by the row before can't pass for this one's.
      VFS_ERRNO = 0;
      dev_record* d = dev_register(c.path, 6, c.fn);
      if (c.err) {
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(VFS_ERRNO, c.err);
      } else {
        ASSERT_NE(d, nullptr);
        // An id of 0 is how dev_open reports failure, so no registered device may have it.
        EXPECT_NE(d->id, 0u);
        EXPECT_EQ(d->open_count, 0);
      }
    }
    // Listed in registration order.
    vfs_dir* dir = vfs_opendir("/dev");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    for (vfs_dirent* e; (e = vfs_readdir(dir));) names.push_back(e->name);
    // "null" comes first because run() registers it. The refused rows have left no entry, and "."
    // and ".." are not listed.
    const std::vector<std::string> want = {"null", "vtty", n14};
    EXPECT_EQ(names, want);
    EXPECT_EQ(vfs_rewinddir(dir), 0);
    vfs_dirent* e = vfs_readdir(dir);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "null");
    EXPECT_EQ(e->reclen, VFS_DIRENT_SIZE);
    EXPECT_EQ(vfs_closedir(dir), 0);
  });
}

TEST(Devfs, OpenLookupFailures) {
  run([] {
    struct Case {
      const char* path;
      int err;
    };
    // Every failed lookup is ENOENT here, even for a null path or a directory, where dev_register
    // answers EINVAL and EPERM.
    const Case cases[] = {
        {"/dev/never", VFS_ENOENT}, {"/dev", VFS_ENOENT}, {"/dev/null/x", VFS_ENOENT}, {"/nosuch/null", VFS_ENOENT},
        {"/", VFS_ENOENT},          {"", VFS_ENOENT},     {nullptr, VFS_ENOENT},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path ? c.path : "(null)");
      VFS_ERRNO = 0;
      EXPECT_EQ(dev_open(c.path), 0u);
      EXPECT_EQ(VFS_ERRNO, c.err);
    }
    VFS_ERRNO = 0;
    EXPECT_EQ(vfs_open("/dev/never", VFS_O_RDWR, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOENT);
    EXPECT_EQ(vfs_open("/dev/null/x", VFS_O_RDWR, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOENT);
    struct IdCase {
      const char* what;
      std::function<int()> call;
      int err;
    };
    char b[4];
    // An id that was never registered gives ENOENT. A null buffer or a negative length gives
    // EINVAL, although nothing has been opened in this test. Closing a registered device that is
    // not open gives EBADF.
    const std::vector<IdCase> ids = {
        {"close unknown", [] { return dev_close(999); }, VFS_ENOENT},
        {"read unknown", [&] { return dev_read(999, b, 4); }, VFS_ENOENT},
        {"write unknown", [&] { return dev_write(999, b, 4); }, VFS_ENOENT},
        {"ioctl unknown", [] { return dev_ioctl(999, 0, 0, 0, 0); }, VFS_ENOENT},
        {"read NULL", [] { return dev_read(1, nullptr, 4); }, VFS_EINVAL},
        {"read -1", [&] { return dev_read(1, b, -1); }, VFS_EINVAL},
        {"close not open", [] { return dev_close(dev_find("null")->id); }, VFS_EBADF},
    };
    for (const IdCase& c : ids) {
      SCOPED_TRACE(c.what);
      VFS_ERRNO = 0;
      EXPECT_EQ(c.call(), -1);
      EXPECT_EQ(VFS_ERRNO, c.err);
    }
  });
}

TEST(Devfs, DevNullThroughTheDescriptorLayer) {
  run([] {
    const int fd = vfs_open("/dev/null", VFS_O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Seven letters and a terminator fill the buffer, so the comparison after the read shows that
    // end of file left its bytes untouched.
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(vfs_read(fd, buf, 8), 0);
    EXPECT_STREQ(buf, "xxxxxxx");
    EXPECT_EQ(vfs_write(fd, "hello", 5), 5);
    EXPECT_EQ(vfs_isatty(fd), 0);
    vfs_status st;
    EXPECT_EQ(vfs_fstat(fd, &st), 0);
    EXPECT_EQ(st.mode & VFS_S_IFMT, VFS_S_IFCHR);
    EXPECT_EQ(vfs_lseek(fd, 0, 2), 0);
    // A second open by way of the device API while fd is still open; each is closed by its own
    // layer's call.
    const uint32_t id = dev_open("/dev/null");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(dev_ioctl(id, 1, 2, 3, 4), 0);
    EXPECT_EQ(dev_read(id, buf, 8), 0);
    // The full length comes back although the data is dropped, so a writer sees success.
    EXPECT_EQ(dev_write(id, buf, 8), 8);
    EXPECT_EQ(dev_close(id), 0);
    EXPECT_EQ(vfs_close(fd), 0);

    EXPECT_EQ(vfs_stat("/dev/null", &st), 0);
    EXPECT_EQ(st.mode & VFS_S_IFMT, VFS_S_IFCHR);
    EXPECT_EQ(vfs_stat("/dev/", &st), 0);
    EXPECT_EQ(st.mode & VFS_S_IFMT, VFS_S_IFDIR);
    EXPECT_EQ(vfs_stat("/", &st), 0);
    EXPECT_EQ(st.mode & VFS_S_IFMT, VFS_S_IFDIR);
    EXPECT_EQ(vfs_stat("/dev/none", &st), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOENT);
    EXPECT_EQ(vfs_remove("/dev/null"), -1);  // devices stay as registered
    EXPECT_EQ(VFS_ERRNO, VFS_ENOTSUP);
    EXPECT_EQ(vfs_mkdir("/dev/sub", 0777), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOTSUP);
    // The directory itself can be opened, but its entries come from vfs_opendir and vfs_readdir; a
    // plain read is refused.
    const int dirfd = vfs_open("/dev", VFS_O_RDONLY, 0);
    ASSERT_GE(dirfd, 0);
    EXPECT_EQ(vfs_read(dirfd, buf, 8), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOTSUP);
    EXPECT_EQ(vfs_close(dirfd), 0);
    EXPECT_EQ(vfs_opendir("/dev/null"), nullptr);
    EXPECT_EQ(VFS_ERRNO, VFS_ENOTDIR);
  });
}

TEST(Devfs, RequestsAndOpenCounts) {
  run([] {
    dev_record* d = dev_register("/dev/tty0", 6, rec_handler);
    ASSERT_NE(d, nullptr);
    const int a = vfs_open("/dev/tty0", VFS_O_RDWR, 0);
    // The doubled slash, the "." and the trailing slash are resolved away, so this opens the same
    // record and its count becomes 2.
    const int b = vfs_open("//dev/./tty0/", VFS_O_RDONLY, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(d->open_count, 2);
    EXPECT_EQ(vfs_isatty(a), 1);  // registered with the terminal bit
    const int c = vfs_dup(a);
    EXPECT_EQ(d->open_count, 2);  // a duplicate is no new open
    char buf[4];
    // Four bytes are asked for and one is returned, as rec_handler decides; the recorded count
    // below is still 4.
    EXPECT_EQ(vfs_read(b, buf, 4), 1);
    EXPECT_EQ(vfs_write(a, "abc", 3), 3);
    EXPECT_EQ(dev_ioctl(d->id, 1, 2, 3, 4), 0);
    EXPECT_EQ(vfs_close(a), 0);
    EXPECT_EQ(d->open_count, 2);  // the duplicate keeps it open
    EXPECT_EQ(vfs_close(c), 0);
    EXPECT_EQ(d->open_count, 1);
    EXPECT_EQ(vfs_close(b), 0);
    EXPECT_EQ(d->open_count, 0);
    // Seven requests: vfs_dup sends none, and neither does closing a while its duplicate c is
    // open.
    const std::vector<uint32_t> want_ops = {DEV_OP_OPEN,  DEV_OP_OPEN,  DEV_OP_READ, DEV_OP_WRITE,
                                            DEV_OP_IOCTL, DEV_OP_CLOSE, DEV_OP_CLOSE};
    // Opens carry the count after the increment (1, 2) and closes the count after the decrement
    // (1, 0). Between them are the read length 4, the write length 3 and the ioctl sum 1+2+3+4 =
    // 10.
    const std::vector<uint32_t> want_counts = {1, 2, 4, 3, 10, 1, 0};
    ASSERT_EQ(g_seen.size(), want_ops.size());
    for (size_t i = 0; i < g_seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(g_seen[i].op, want_ops[i]);
      EXPECT_EQ(g_seen[i].count, want_counts[i]);
      EXPECT_EQ(g_seen[i].value, 6u);
      EXPECT_EQ(g_seen[i].kind, DEV_REQ_KIND);
    }

    // A refused open leaves the count as it was and reports the handler's value.
    g_open_error = VFS_EIO;
    VFS_ERRNO = 0;
    EXPECT_EQ(dev_open("/dev/tty0"), 0u);
    EXPECT_EQ(VFS_ERRNO, VFS_EIO);
    EXPECT_EQ(vfs_open("/dev/tty0", VFS_O_RDWR, 0), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_EIO);
    EXPECT_EQ(d->open_count, 0);
    // Accepting opens again shows that the two refusals have not left the device stuck.
    g_open_error = 0;
    const uint32_t id = dev_open("/dev/tty0");
    EXPECT_EQ(id, d->id);
    EXPECT_EQ(d->open_count, 1);
    EXPECT_EQ(dev_close(id), 0);
    EXPECT_EQ(d->open_count, 0);
  });
}

}  // namespace
