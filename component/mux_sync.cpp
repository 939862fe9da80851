#include "component/mux_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

// Files are told apart by device and inode: a descriptor number may be
// taken by another file once it is closed.
using FileKey = std::pair<dev_t, ino_t>;

struct Job {
  FileKey key;
  int fd;  // a duplicate, the worker's own: the recorder may close the file meanwhile
};

struct Syncer {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queue;
  std::set<FileKey> queued;
  std::set<FileKey> failed;
  bool started = false;
};

// Never destroyed: the worker may still wait on it while the process exits.
Syncer& syncer() {
  static Syncer* s = new Syncer;
  return *s;
}

void work(Syncer& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return !s.queue.empty(); });
    const Job job = s.queue.front();
    s.queue.pop_front();
    s.queued.erase(job.key);
    lock.unlock();
    const bool ok = ::fdatasync(job.fd) == 0;
    ::close(job.fd);
    lock.lock();
    if (!ok) s.failed.insert(job.key);
  }
}

bool keyOf(int fd, FileKey* pKey) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  *pKey = FileKey(st.st_dev, st.st_ino);
  return true;
}

}  // namespace

int32_t mux_sync_request(int s32Fd) {
  FileKey key;
  if (!keyOf(s32Fd, &key)) return -1;
  Syncer& s = syncer();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.started) {
    std::thread(work, std::ref(s)).detach();
    s.started = true;
  }
  const int32_t s32Ret = s.failed.erase(key) != 0 ? -1 : 0;
  // A sync still queued will see these bytes too; one running may not.
  if (s.queued.count(key) == 0) {
    const int fd = ::dup(s32Fd);
    if (fd < 0) return -1;
    s.queued.insert(key);
    s.queue.push_back(Job{key, fd});
    s.changed.notify_all();
  }
  return s32Ret;
}

int32_t mux_sync_failed(int s32Fd) {
  FileKey key;
  if (!keyOf(s32Fd, &key)) return 0;
  Syncer& s = syncer();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.failed.erase(key) != 0 ? -1 : 0;
}
