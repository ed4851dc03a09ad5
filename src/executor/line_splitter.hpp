#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace tessellar::executor {

// What a piece handed out by the splitter is of its line.
enum class LinePart {
  Whole,   // the line itself
  First,   // the first piece of a line longer than the limit; more follows
  Middle,  // a later piece; more follows
  Last,    // the piece that ends such a line
};

// Splits a byte stream into lines ended by LF or CR. Bytes are kept across feeds, so a line or
// a multi-byte character split between two reads is joined again; empty lines are dropped (a
// CR LF pair ends one line); each line is decoded as lossy UTF-8. A line longer than the limit
// is handed out in pieces of at most the limit (cut between characters), so one endless line
// never holds more than that in memory.
class LineSplitter {
 public:
  static constexpr std::size_t kDefaultPieceLimit = 64 * 1024;

  LineSplitter() = default;
  explicit LineSplitter(std::size_t piece_limit) : limit_(piece_limit) {}

  // `on_line(std::string text, LinePart part)` for each line or piece.
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\n' && bytes[i] != '\r') continue;
      append(bytes.substr(start, i - start), on_line);
      start = i + 1;
      end_line(on_line);
    }
    append(bytes.substr(start), on_line);
  }

  // End of the stream: what is pending is the last line.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    end_line(on_line);
  }

  // A read error: the unfinished line is lost.
  void discard() {
    pending_.clear();
    in_long_line_ = false;
  }

 private:
  // Cuts pieces while more than the limit is pending, so every piece handed out has more after it.
  template <class OnLine>
  void append(std::string_view bytes, OnLine& on_line) {
    pending_.append(bytes);
    while (pending_.size() > limit_) {
      const std::string_view piece = support::utf8_prefix(pending_, limit_);
      on_line(support::lossy_utf8(piece), in_long_line_ ? LinePart::Middle : LinePart::First);
      in_long_line_ = true;
      pending_.erase(0, piece.size());
    }
  }

  template <class OnLine>
  void end_line(OnLine& on_line) {
    if (!pending_.empty()) on_line(support::lossy_utf8(pending_), in_long_line_ ? LinePart::Last : LinePart::Whole);
    pending_.clear();
    in_long_line_ = false;
  }

  std::size_t limit_ = kDefaultPieceLimit;
  std::string pending_;
  bool in_long_line_ = false;
};

}  // namespace tessellar::executor
