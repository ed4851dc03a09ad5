#pragma once

#include <ios>
#include <string_view>
#include <utility>

namespace tessellar::logs {

// A writer that flushes its inner stream after every write, so the log file is complete up to
// the last record even when the process dies abruptly. Flushing hands the bytes to the
// operating system; nothing syncs them to the disk.
// W is an output stream, owned or (as a reference type) borrowed.
template <class W>
class FlushOnWrite {
 public:
  explicit FlushOnWrite(W inner) : inner_(std::forward<W>(inner)) {}

  // False when the bytes could not be written; a later write tries again.
  bool write(std::string_view bytes) {
    inner_.clear();
    inner_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    inner_.flush();
    return static_cast<bool>(inner_);
  }

  void flush() { inner_.flush(); }

 private:
  W inner_;
};

}  // namespace tessellar::logs
