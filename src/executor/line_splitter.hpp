#pragma once

#include <string>
#include <string_view>

#include "support/text.hpp"

namespace tessellar::executor {

// Splits a byte stream into lines ended by LF or CR. Bytes are kept across feeds, so a line or
// a multi-byte character split between two reads is joined again; empty lines are dropped (a
// CR LF pair ends one line); each line is decoded as lossy UTF-8.
class LineSplitter {
 public:
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\n' && bytes[i] != '\r') continue;
      pending_.append(bytes.substr(start, i - start));
      start = i + 1;
      if (!pending_.empty()) {
        on_line(support::lossy_utf8(pending_));
        pending_.clear();
      }
    }
    pending_.append(bytes.substr(start));
  }

  // End of the stream: what is pending is the last line.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!pending_.empty()) on_line(support::lossy_utf8(pending_));
    pending_.clear();
  }

  // A read error: the unfinished line is lost.
  void discard() { pending_.clear(); }

 private:
  std::string pending_;
};

}  // namespace tessellar::executor
