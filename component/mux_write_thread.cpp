// The plain storage set with the recording's output written by a thread
// of its own: the muxer's write calls copy into a queue of windows and
// return, and the thread hands the windows to the system in order. The
// recording thread then does not wait for the page cache, which on a fast
// input costs as much as all the rest of a recording.
//
// What the muxer may rely on stays as with the plain set:
// - the bytes reach the file in the order they were written, and a sync
//   comes after every byte written before it;
// - a flush, a seek, a read, a truncate and the close wait until every
//   queued window is out, so that a kill after a flush loses nothing the
//   flush covered;
// - a failed write is reported, with the system's errno, by the first
//   call after it that can fail (a write, flush, sync, seek or the close);
//   the windows queued behind it are dropped, so the file holds exactly
//   the bytes before the failure (the muxer's finish keeps the frames that
//   reached it whole, as after any failed write);
// - the position is where the queued bytes end, so asking for it does not
//   wait.
// A sync is queued behind the windows and comes back at once: the thread
// puts the bytes on the medium while the recording goes on, as soon as it
// would have done itself.
#include <errno.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "bitstream/bs_spill.h"
#include "component/mux_storage.h"

namespace {

// Windows queued at most; the muxer writes its cache a window at a time.
constexpr size_t kQueueWindows = 4;
// A producer that found the queue full goes on once this many are free
// again, rather than being woken for every window.
constexpr size_t kResumeFree = kQueueWindows / 2;
// Window size when the muxer has no cache of its own (or a tiny one).
constexpr size_t kDefaultWindow = 512 * 1024;
constexpr size_t kMinWindow = 64 * 1024;
// A larger cache is queued in windows of this size: the queue stays at
// 4 MiB at most.
constexpr size_t kMaxWindow = 1024 * 1024;
// A write call that leaves at least this much in a window sends it: the
// muxer's own cache windows go out whole, at once.
constexpr size_t kSendAt = 16 * 1024;
// Bytes handed to the system in one call at most: larger calls make the
// page cache look for larger runs of free memory, and where memory is
// fragmented that search stalls the write for seconds.
constexpr size_t kMaxCallBytes = 1024 * 1024;

struct Window {
  std::unique_ptr<uint8_t[]> pbyData;
  size_t cap = 0;  // ends where the file's next window boundary lies
  size_t used = 0;
  bool bSync = false;  // fdatasync once the bytes are written
};

// 0, or the errno of the first failure: the whole of the pieces reach fd.
int32_t writeAll(int fd, iovec* pstIov, int n) {
  while (n > 0) {
    const ssize_t done = ::writev(fd, pstIov, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 && errno != 0 ? errno : EIO;
    auto left = static_cast<size_t>(done);
    while (n > 0 && left >= pstIov->iov_len) {
      left -= pstIov->iov_len;
      ++pstIov;
      --n;
    }
    if (n > 0) {
      pstIov->iov_base = static_cast<uint8_t*>(pstIov->iov_base) + left;
      pstIov->iov_len -= left;
    }
  }
  return 0;
}

class WriteQueue {
 public:
  WriteQueue(int fd, size_t windowSize) : m_fd(fd), m_windowSize(windowSize) {}
  ~WriteQueue() { stop(); }
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // The windows and the thread; false when either cannot be had, and the
  // file is then written by its caller.
  bool start() {
    try {
      m_windows.resize(kQueueWindows);
      // Zeroed, so that the queue's memory is taken whole at the open:
      // what a recording holds does not grow with it.
      for (Window& w : m_windows) {
        w.pbyData.reset(new (std::nothrow) uint8_t[m_windowSize]());
        if (w.pbyData == nullptr) return false;
      }
      m_thread = std::thread([this] { run(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  // The n bytes that go to the file at s64Pos.
  size_t write(const uint8_t* pby, size_t n, int64_t s64Pos) {
    if (takeFailure()) return 0;
    size_t done = 0;
    while (done < n) {
      Window* w = fillWindow(s64Pos + static_cast<int64_t>(done));
      const size_t k = std::min(n - done, w->cap - w->used);
      std::memcpy(w->pbyData.get() + w->used, pby + done, k);
      w->used += k;
      done += k;
      if (w->used == w->cap) send();
    }
    if (m_fill >= 0 && m_windows[static_cast<size_t>(m_fill)].used >= kSendAt) send();
    return n;
  }

  // Queues a sync behind what was written; -1 for a failure not yet told.
  int32_t sync() {
    if (takeFailure()) return -1;
    fillWindow(0)->bSync = true;
    send();
    return 0;
  }

  // Waits until every queued window is out.
  void wait() {
    if (m_fill >= 0) send();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bProducerWaits = true;
    m_changed.wait(lock, [this] { return m_queued == 0; });
    m_bProducerWaits = false;
  }

  // As wait(); false reports a failure not yet told (errno set), which is
  // told once.
  bool drain() {
    wait();
    return !takeFailure();
  }

  // The thread ends once the queue is empty.
  void stop() {
    if (!m_thread.joinable()) return;
    if (m_fill >= 0) send();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

  bool failedEver() const { return m_bAnyFailure.load(std::memory_order_acquire); }

 private:
  // The window being filled, taken from the free ones when none is; a new
  // one for bytes at s64Pos ends at the next multiple of the window size,
  // so that the system is handed whole aligned runs of pages (a write
  // that starts inside a page leaves the page cache smaller pieces to
  // keep, and costs it more).
  Window* fillWindow(int64_t s64Pos) {
    if (m_fill < 0) {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_queued == m_windows.size()) {
        m_bProducerWaits = true;
        m_changed.wait(lock, [this] { return m_windows.size() - m_queued >= kResumeFree; });
        m_bProducerWaits = false;
      }
      m_fill = static_cast<int64_t>((m_head + m_queued) % m_windows.size());
      const auto windowSize = static_cast<int64_t>(m_windowSize);
      m_windows[static_cast<size_t>(m_fill)].cap =
          static_cast<size_t>(windowSize - std::max<int64_t>(s64Pos, 0) % windowSize);
    }
    return &m_windows[static_cast<size_t>(m_fill)];
  }

  void send() {
    bool bWake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_queued;
      bWake = m_bWriterWaits;
    }
    m_fill = -1;
    if (bWake) m_changed.notify_all();
  }

  bool takeFailure() {
    // Asked on every write: without a failure no lock is taken.
    if (!failedEver()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bFailed || m_bTold) return false;
    m_bTold = true;
    errno = m_s32Errno;
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_bWriterWaits = true;
      m_changed.wait(lock, [this] { return m_queued != 0 || m_bStopping; });
      m_bWriterWaits = false;
      if (m_queued == 0) return;
      const size_t n = m_queued;
      const bool bFailed = m_bFailed;
      lock.unlock();
      // What is queued goes in as few calls as it may.
      size_t taken = 0;
      const int32_t s32Errno = bFailed ? 0 : put(n, &taken);
      if (bFailed) taken = n;
      for (size_t i = 0; i < taken; ++i) {
        Window& w = m_windows[(m_head + i) % m_windows.size()];
        w.used = 0;
        w.bSync = false;
      }
      lock.lock();
      if (s32Errno != 0 && !m_bFailed) {
        m_bFailed = true;
        m_s32Errno = s32Errno;
        m_bAnyFailure.store(true, std::memory_order_release);
      }
      m_head = (m_head + taken) % m_windows.size();
      m_queued -= taken;
      if (m_bProducerWaits) m_changed.notify_all();
    }
  }

  // Writes the first of the n queued windows, up to and with the first
  // that asks for a sync and within kMaxCallBytes; *pTaken says how many.
  // 0 or the errno.
  int32_t put(size_t n, size_t* pTaken) {
    std::array<iovec, kQueueWindows> aIov{};
    int k = 0;
    bool bSync = false;
    size_t i = 0;
    size_t bytes = 0;
    while (i < n && !bSync) {
      const Window& w = m_windows[(m_head + i) % m_windows.size()];
      if (i != 0 && bytes + w.used > kMaxCallBytes) break;
      if (w.used != 0) aIov[static_cast<size_t>(k++)] = iovec{w.pbyData.get(), w.used};
      bytes += w.used;
      bSync = w.bSync;
      ++i;
    }
    *pTaken = i;
    if (const int32_t s32Errno = writeAll(m_fd, aIov.data(), k); s32Errno != 0) return s32Errno;
    if (bSync && ::fdatasync(m_fd) != 0) return errno != 0 ? errno : EIO;
    return 0;
  }

  int m_fd;
  size_t m_windowSize;
  std::vector<Window> m_windows;
  // Guarded by m_mutex: the windows queued from m_head on, who waits, the
  // failure.
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_head = 0;
  size_t m_queued = 0;
  bool m_bWriterWaits = false;
  bool m_bProducerWaits = false;
  bool m_bStopping = false;
  bool m_bFailed = false;
  bool m_bTold = false;
  int32_t m_s32Errno = 0;
  std::atomic<bool> m_bAnyFailure{false};  // m_bFailed, read without the lock
  // The producer's own: the window being filled (-1: none).
  int64_t m_fill = -1;
  std::thread m_thread;
};

// A file of the set. An output file with a queue is worked on through its
// descriptor only (the stream is kept for the close): the thread's writes
// and the caller's seeks then share one position, the system's. Spill
// files and files opened for reading stay stdio streams, written by their
// caller.
struct QueuedFile {
  FILE* pstFile;
  std::unique_ptr<WriteQueue> pQueue;
  int64_t s64Pos;  // where the file stands once the queue is out
  bool bEof;
};

QueuedFile* asQueued(void* pvFile) { return static_cast<QueuedFile*>(pvFile); }
int fdOf(const QueuedFile* f) { return ::fileno(f->pstFile); }

// The plain set, which works the files without a queue and does for the
// others what needs no queue.
const FileCallbacks& plainFiles() {
  static const FileCallbacks stPlain = [] {
    FileCallbacks st{};
    SetCallback(0, nullptr, &st);
    return st;
  }();
  return stPlain;
}

bool writesOutput(const char* pszName, const char* pszMode) {
  return !mp4mux_spill_is_name(pszName) && std::strpbrk(pszMode, "wa+") != nullptr &&
         std::strchr(pszMode, 'a') == nullptr;
}

void* queuedOpen(const char* pszName, const char* pszMode, uint32_t u32CacheSize) {
  auto* pstFile = static_cast<FILE*>(muxPlainOpen(pszName, pszMode, u32CacheSize));
  if (pstFile == nullptr) return nullptr;
  auto* f = new (std::nothrow) QueuedFile{pstFile, nullptr, 0, false};
  if (f == nullptr) {
    std::fclose(pstFile);
    return nullptr;
  }
  if (writesOutput(pszName, pszMode)) {
    const size_t windowSize = u32CacheSize >= kMinWindow ? std::min<size_t>(u32CacheSize, kMaxWindow) : kDefaultWindow;
    std::unique_ptr<WriteQueue> pQueue(new (std::nothrow) WriteQueue(fdOf(f), windowSize));
    if (pQueue != nullptr && pQueue->start()) f->pQueue = std::move(pQueue);
  }
  return f;
}

// Everything queued is out; false for a failure not yet told.
bool drained(QueuedFile* f) { return f->pQueue->drain(); }

// After a failure the queue takes nothing more: the system's position is
// where the bytes that reached the file end.
void followPosition(QueuedFile* f) {
  const off64_t s64Pos = ::lseek64(fdOf(f), 0, SEEK_CUR);
  if (s64Pos >= 0) f->s64Pos = s64Pos;
}

size_t queuedWrite(const void* pvBuf, size_t size, size_t count, void* pvFile) {
  QueuedFile* f = asQueued(pvFile);
  if (f->pQueue == nullptr) return plainFiles().pfnWrite(pvBuf, size, count, f->pstFile);
  if (size == 0 || count == 0) return 0;
  // A request whose byte count overflows is refused whole.
  if (count > SIZE_MAX / size) {
    errno = EOVERFLOW;
    return 0;
  }
  const auto* pby = static_cast<const uint8_t*>(pvBuf);
  const size_t want = size * count;
  size_t n = 0;
  if (!f->pQueue->failedEver()) {
    n = f->pQueue->write(pby, want, f->s64Pos);
  } else if (drained(f)) {
    // After a failure (told once) the caller's own writes go straight to
    // the file, as with the plain set: the finish that ends the file with
    // what reached it writes there.
    iovec stIov{const_cast<uint8_t*>(pby), want};
    const int32_t s32Errno = writeAll(fdOf(f), &stIov, 1);
    n = s32Errno == 0 ? want : want - stIov.iov_len;
    if (s32Errno != 0) errno = s32Errno;
    followPosition(f);
    return n / size;
  }
  f->s64Pos += static_cast<int64_t>(n);
  return n / size;
}

size_t queuedRead(void* pvBuf, size_t size, size_t count, void* pvFile) {
  QueuedFile* f = asQueued(pvFile);
  if (f->pQueue == nullptr) return plainFiles().pfnRead(pvBuf, size, count, f->pstFile);
  // Not through the stream: its buffer would read ahead of the position
  // the writes share.
  f->pQueue->wait();
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  const size_t want = size * count;
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fdOf(f), static_cast<uint8_t*>(pvBuf) + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  f->bEof = got < want;
  f->s64Pos += static_cast<int64_t>(got);
  return got / size;
}

int32_t queuedSeek64(void* pvFile, int64_t s64Offset, int32_t s32Origin) {
  QueuedFile* f = asQueued(pvFile);
  if (f->pQueue == nullptr) return plainFiles().pfnSeek64(f->pstFile, s64Offset, s32Origin);
  if (!drained(f)) return -1;
  const off64_t s64Pos = ::lseek64(fdOf(f), static_cast<off64_t>(s64Offset), s32Origin);
  if (s64Pos < 0) return -1;
  f->s64Pos = s64Pos;
  f->bEof = false;
  return 0;
}

int32_t queuedSeek(void* pvFile, int32_t s32Offset, int32_t s32Origin) {
  return queuedSeek64(pvFile, s32Offset, s32Origin);
}

int64_t queuedTell64(void* pvFile) {
  QueuedFile* f = asQueued(pvFile);
  if (f->pQueue == nullptr) return plainFiles().pfnTell64(f->pstFile);
  if (f->pQueue->failedEver()) {
    f->pQueue->wait();
    followPosition(f);
  }
  return f->s64Pos;
}

int32_t queuedTell(void* pvFile) { return static_cast<int32_t>(queuedTell64(pvFile)); }

int32_t queuedEof(void* pvFile) {
  QueuedFile* f = asQueued(pvFile);
  if (f->pQueue == nullptr) return plainFiles().pfnEof(f->pstFile);
  f->pQueue->wait();
  return f->bEof ? 1 : 0;
}

int32_t queuedFlush(void* pvFile) {
  QueuedFile* f = asQueued(pvFile);
  if (f->pQueue == nullptr) return plainFiles().pfnFlush(f->pstFile);
  return drained(f) ? 0 : EOF;
}

int32_t queuedSync(void* pvFile) {
  QueuedFile* f = asQueued(pvFile);
  // Once a write failed the thread writes nothing more: a sync then is
  // the caller's own, of what reached the file.
  if (f->pQueue != nullptr && !f->pQueue->failedEver()) return f->pQueue->sync();
  if (f->pQueue != nullptr && !drained(f)) return -1;
  return plainFiles().pfnSync(f->pstFile);
}

int32_t queuedTruncate(void* pvFile, int64_t s64Size) {
  QueuedFile* f = asQueued(pvFile);
  // A cut is what the finish after a failed write makes: it goes ahead
  // whether or not the failure was told, and leaves telling it to a call
  // that reports failures. The stream holds nothing of its own, so the
  // plain set's cut leaves the descriptor at the new end.
  if (f->pQueue != nullptr) f->pQueue->wait();
  const int32_t s32Ret = plainFiles().pfnTruncate(f->pstFile, s64Size);
  if (f->pQueue != nullptr) {
    followPosition(f);
    f->bEof = false;
  }
  return s32Ret;
}

int32_t queuedClose(void* pvFile) {
  QueuedFile* f = asQueued(pvFile);
  bool bOut = true;
  int32_t s32Errno = 0;
  if (f->pQueue != nullptr) {
    bOut = drained(f);
    s32Errno = errno;
    f->pQueue->stop();
  }
  int32_t s32Ret = plainFiles().pfnClose(f->pstFile);
  if (!bOut) {
    s32Ret = EOF;
    errno = s32Errno;
  }
  delete f;
  return s32Ret;
}

}  // namespace

void muxFillWriteThreadFiles(FileCallbacks* pstFile) {
  *pstFile = plainFiles();
  pstFile->pfnOpen = queuedOpen;
  pstFile->pfnRead = queuedRead;
  pstFile->pfnSeek = queuedSeek;
  pstFile->pfnTell = queuedTell;
  pstFile->pfnClose = queuedClose;
  pstFile->pfnEof = queuedEof;
  pstFile->pfnFlush = queuedFlush;
  pstFile->pfnWrite = queuedWrite;
  pstFile->pfnSeek64 = queuedSeek64;
  pstFile->pfnTell64 = queuedTell64;
  pstFile->pfnSync = queuedSync;
  pstFile->pfnTruncate = queuedTruncate;
}
