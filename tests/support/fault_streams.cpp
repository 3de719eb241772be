/*
 * Answers each wrapped stdio call from a fault stream object when its FILE* is in a shared map,
 * and from the C library otherwise. attach() enters a stream in the map, and __wrap_fclose or the
 * destructor takes it out. One mutex guards the map alone: it is released before the stream's own
 * method runs, so a stream's position, data and error flag rely on one thread using it at a time.
 */
#include "support/fault_streams.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

// The C library's own calls, which the linker renames to __real_*.
extern "C" {
std::size_t __real_fread(void*, std::size_t, std::size_t, std::FILE*);
std::size_t __real_fwrite(const void*, std::size_t, std::size_t, std::FILE*);
int __real_ferror(std::FILE*);
int __real_fflush(std::FILE*);
int __real_fclose(std::FILE*);
int __real_fseeko64(std::FILE*, int64_t, int);
int64_t __real_ftello64(std::FILE*);
}

namespace qk::test {

namespace {

// The open fault streams by their stand-in FILE*.  The compressor's threads
// and the test share it.
struct Registry {
  std::mutex lock;
  std::map<std::FILE*, FaultStream*> streams;
};

Registry& registry() {
  static Registry r;
  return r;
}

FaultStream* fault_stream(std::FILE* f) {
  if (!f) return nullptr;
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.streams.find(f);
  return it == r.streams.end() ? nullptr : it->second;
}

#ifdef _WIN32
constexpr const char* NULL_DEVICE = "NUL";
#else
constexpr const char* NULL_DEVICE = "/dev/null";
#endif

}  // namespace

FaultStream::~FaultStream() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  // Searched by object, since a stream does not keep its FILE*; erase() hands back the next
  // iterator, so the scan goes on after a removal.
  for (auto it = r.streams.begin(); it != r.streams.end();)
    it = it->second == this ? r.streams.erase(it) : std::next(it);
}

// The default for a direction a stream does not override: writing to a FaultyInput, for example,
// moves nothing and sets the error.
std::size_t FaultStream::read(void*, std::size_t) {
  error = true;
  return 0;
}

std::size_t FaultStream::write(const void*, std::size_t) {
  error = true;
  return 0;
}

bool FaultStream::seek(int64_t, int) { return false; }

std::FILE* FaultStream::attach() {
  // A real handle gives a key that no other open stream has and that the C library can close.
  std::FILE* f = std::fopen(NULL_DEVICE, "r+b");
  if (!f) return nullptr;
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.streams[f] = this;
  return f;
}

std::size_t FaultyInput::read(void* dst, std::size_t n) {
  // With 10 bytes of data, fail_at 6, pos 4 and n 5, end is 6: two bytes are copied and the error
  // is set. With fail_at beyond the data, the same short read is a plain end of file.
  const uint64_t end = std::min<uint64_t>(data.size(), fail_at);
  // A seek may have left pos beyond end, where the unsigned subtraction would wrap.
  const std::size_t take = pos >= end ? 0 : std::size_t(std::min<uint64_t>(end - pos, n));
  if (take > 0) std::memcpy(dst, data.data() + pos, take);
  pos += take;
  // Short of `n` at the failing offset: the read fails there, not ends.
  if (take < n && pos >= fail_at) error = true;
  return take;
}

bool FaultyInput::seek(int64_t offset, int whence) {
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? int64_t(pos)
                                            : int64_t(reported_size);
  if (base + offset < 0) return false;
  pos = uint64_t(base + offset);
  return true;
}

std::size_t FaultyOutput::write(const void* src, std::size_t n) {
  // With capacity 10 and 8 bytes held, a write of 5 keeps 2 and sets the error.
  const uint64_t room = capacity - std::min<uint64_t>(capacity, data.size());
  const std::size_t take = std::size_t(std::min<uint64_t>(room, n));
  const auto* p = static_cast<const uint8_t*>(src);
  data.insert(data.end(), p, p + take);
  if (take < n) error = true;  // the disk is full
  return take;
}

}  // namespace qk::test

// The wrapped calls: a fault stream's own answer, or the C library's.
extern "C" {

std::size_t __wrap_fread(void* dst, std::size_t size, std::size_t count, std::FILE* f) {
  qk::test::FaultStream* s = qk::test::fault_stream(f);
  if (!s) return __real_fread(dst, size, count, f);
  // Avoids dividing by a zero size, and keeps an empty request from setting the error.
  if (size == 0 || count == 0) return 0;
  return s->read(dst, size * count) / size;
}

std::size_t __wrap_fwrite(const void* src, std::size_t size, std::size_t count, std::FILE* f) {
  qk::test::FaultStream* s = qk::test::fault_stream(f);
  if (!s) return __real_fwrite(src, size, count, f);
  if (size == 0 || count == 0) return 0;
  return s->write(src, size * count) / size;
}

int __wrap_ferror(std::FILE* f) {
  qk::test::FaultStream* s = qk::test::fault_stream(f);
  return s ? int(s->error) : __real_ferror(f);
}

int __wrap_fflush(std::FILE* f) {
  qk::test::FaultStream* s = qk::test::fault_stream(f);
  // Nothing is ever held back, so a flush has nothing to fail on.
  return s ? 0 : __real_fflush(f);
}

int __wrap_fclose(std::FILE* f) {
  {
    qk::test::Registry& r = qk::test::registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    // Removed before the real close, after which the C library may give the same address to a new
    // file. For an ordinary file this erases nothing.
    r.streams.erase(f);
  }
  return __real_fclose(f);
}

int __wrap_fseeko64(std::FILE* f, int64_t offset, int whence) {
  qk::test::FaultStream* s = qk::test::fault_stream(f);
  if (!s) return __real_fseeko64(f, offset, whence);
  return s->seek(offset, whence) ? 0 : -1;
}

int64_t __wrap_ftello64(std::FILE* f) {
  qk::test::FaultStream* s = qk::test::fault_stream(f);
  return s ? s->tell() : __real_ftello64(f);
}

}  // extern "C"
