// The ClrMamePro DAT reader: blocks of "key value" pairs in parentheses, values bare words or
// quoted texts (a quote ends at the next quote; there is no escape).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/DatabaseFormat.h"
#include "core/Utf8.h"

namespace morvelin {

namespace {

// What each byte is to the tokenizer: a blank, a parenthesis or a quote (which end a bare
// word), or anything else.
enum : unsigned char { kOther = 0, kBlank = 1, kStop = 2 };
// Bytes not set here stay kOther, bytes from 0x80 up included, so UTF-8 characters pass through a
// bare word whole.
constexpr auto kKinds = [] {
  std::array<unsigned char, 256> kinds{};
  for (const unsigned char c : {' ', '\t', '\r', '\n'}) kinds[c] = kBlank;
  for (const unsigned char c : {'(', ')'}) kinds[c] = kStop;
  return kinds;
}();

// Where char is signed, a byte from 0x80 up would index below the table without the cast.
bool IsSpace(char c) { return kKinds[static_cast<unsigned char>(c)] == kBlank; }

// A recursive-descent parser over one cursor: pos_ is the next unread byte and line_ the line it
// stands on. Words are views into text_, and on_rom_ is a reference, so both the text and the
// callback have to outlive the object. result_.ok doubles as the stop flag: once Fail clears it,
// each loop ends and the calls unwind.
class ClrMameProParse {
 public:
  ClrMameProParse(std::string_view text, const OnDatRom& on_rom) : text_(text), on_rom_(on_rom) {}

  // Blocks are handled as they come, so roms of earlier games have already gone to on_rom_ when a
  // later block fails. A text with only blanks gives an ok result with no roms.
  DatRead Run() {
    while (ok()) {
      Skip();
      if (pos_ >= text_.size()) break;
      std::string_view word;
      if (!Word(word, "a block name")) break;
      if (!Expect('(')) break;
      if (word == "clrmamepro" || word == "emulator") {
        Header();
      } else if (word == "game" || word == "machine" || word == "resource") {
        Game();
      } else {
        // Depth counts the open parentheses: 1 for a top-level block, 2 inside a header or game, 3
        // inside a rom.
        Ignore(1);
      }
    }
    return result_;
  }

 private:
  bool ok() const { return result_.ok; }

  void Fail(std::string reason) {
    // The first failure wins; calls made while unwinding must not replace its line and reason.
    if (!result_.ok) return;
    result_.ok = false;
    result_.line = line_;
    result_.reason = std::move(reason);
  }

  void Skip() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) {
      // "\r\n" counts once, at its "\n"; a "\r" alone counts by itself. Counting here is enough
      // because no word, bare or quoted, can contain a line break.
      if (text_[pos_] == '\n' ||
          (text_[pos_] == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n')))
        ++line_;
      ++pos_;
    }
  }

  // The next token is "(" or ")"; it is not taken.
  bool AtParen(char paren) {
    // Blanks are consumed even when the answer is false, so pos_ then stands on the next token or
    // at the end.
    Skip();
    return pos_ < text_.size() && text_[pos_] == paren;
  }

  bool Expect(char paren) {
    if (!AtParen(paren)) {
      Fail(pos_ >= text_.size() ? "the DAT ends inside a block"
                                : std::string("\"") + paren + "\" expected");
      return false;
    }
    ++pos_;
    return true;
  }

  // A bare word or a quoted text.
  bool Word(std::string_view& word, const char* what) {
    Skip();
    if (pos_ >= text_.size()) {
      Fail("the DAT ends inside a block");
      return false;
    }
    // A bare word has at least one byte, since blanks and parentheses are ruled out by now; only a
    // quoted text can be empty.
    const char c = text_[pos_];
    if (c == '(' || c == ')') {
      Fail(std::string("\"") + c + "\" where " + what + " belongs");
      return false;
    }
    std::size_t end;
    if (c == '"') {
      const std::size_t start = pos_ + 1;
      end = start;
      // A quoted text has to close on its own line, so a forgotten quote is reported where it
      // opened instead of swallowing the following lines.
      while (end < text_.size() && text_[end] != '"' && text_[end] != '\n' && text_[end] != '\r')
        ++end;
      if (end >= text_.size() || text_[end] != '"') {
        Fail("a quoted text without its closing quote");
        return false;
      }
      // The quotes are left out: for "ab" at position 0, start is 1 and end is 3, giving two
      // bytes, and pos_ moves to 4.
      word = text_.substr(start, end - start);
      pos_ = end + 1;
    } else {
      end = pos_;
      while (end < text_.size() && kKinds[static_cast<unsigned char>(text_[end])] == kOther) ++end;
      word = text_.substr(pos_, end - pos_);
      pos_ = end;
    }
    if (word.size() > kMaxDatValue) {
      Fail("a value longer than " + std::to_string(kMaxDatValue) + " bytes");
      return false;
    }
    return true;
  }

  // The rest of a block whose "(" is taken, at the given depth, read and dropped.
  void Ignore(std::size_t depth) {
    // Bounds the recursion, and with it the stack: depth 64 is still read, 65 fails.
    if (depth > kMaxDatDepth) return Fail("blocks nested deeper than any DAT's");
    while (ok()) {
      if (AtParen(')')) {
        ++pos_;
        return;
      }
      if (AtParen('(')) {
        ++pos_;
        Ignore(depth + 1);
        continue;
      }
      // Keys and values are not told apart here, so an ignored block may hold an odd number of
      // words. At the end of the text Word fails, which ends the loop.
      std::string_view word;
      if (!Word(word, "a key")) return;
    }
  }

  // key value pairs up to the closing ")"; a value that is a block is given to on_block
  // (which takes its "(" and its ")").
  template <class OnPair, class OnBlock>
  void Pairs(OnPair&& on_pair, OnBlock&& on_block) {
    while (ok()) {
      if (AtParen(')')) {
        ++pos_;
        return;
      }
      std::string_view key;
      if (!Word(key, "a key")) return;
      if (AtParen('(')) {
        // The "(" is taken here, so on_block starts inside the block and must consume everything
        // through the matching ")", as Ignore and Rom do.
        ++pos_;
        on_block(key);
        continue;
      }
      std::string_view value;
      // A key directly before ")" fails here, because Word refuses a parenthesis.
      if (!Word(value, "a value")) return;
      on_pair(key, value);
    }
  }

  void Header() {
    Pairs(
        [&](std::string_view key, std::string_view value) {
          std::string* field = nullptr;
          if (key == "name") field = &result_.header.name;
          if (key == "description") field = &result_.header.description;
          if (key == "version") field = &result_.header.version;
          if (key == "date") field = &result_.header.date;
          if (key == "author") field = &result_.header.author;
          if (key == "homepage") field = &result_.header.homepage;
          // Copied, since the result outlives the text; a repeated key overwrites the earlier
          // value.
          if (field != nullptr) field->assign(value);
        },
        [&](std::string_view) { Ignore(2); });
  }

  // Roms wait here until their game's block closes, because the game's name may come after them
  // and decides whether they are reported.
  struct PendingRom {
    std::string_view name;  // viewing the DAT's text
    std::uint64_t size;
    std::optional<std::uint32_t> crc;
    std::size_t line;
  };

  void Game() {
    const std::size_t game_line = line_;
    std::string game;
    bool named = false;
    std::vector<PendingRom> roms;
    Pairs(
        [&](std::string_view key, std::string_view value) {
          // The first name counts, even an empty one; later ones are ignored.
          if (key == "name" && !named) {
            game.assign(value);
            named = true;
          }
        },
        [&](std::string_view key) {
          if (key == "rom") return Rom(roms);
          Ignore(2);
        });
    if (!ok()) return;
    line_ = std::max(line_, game_line);
    if (!named || game.empty()) {
      const std::size_t at = line_;
      // Fail records line_, so it is set to the game's opening line for the report and then put
      // back.
      line_ = game_line;
      Fail("a game without a name");
      line_ = at;
      return;
    }
    if (std::string fault = NameFault(game); !fault.empty()) {
      line_ = game_line;
      return Fail("a game name with " + fault);
    }
    const bool parent = HasParentLevel(game);
    for (const PendingRom& rom : roms) {
      // Each rom lands in exactly one counter, with the missing CRC tested first: a game "../x"
      // with three roms, one lacking a CRC, adds 1 to without_crc and 2 to parent_pieces.
      if (!rom.crc) {
        ++result_.without_crc;
      } else if (parent) {
        ++result_.parent_pieces;
      } else {
        ++result_.roms;
        on_rom_(DatRom{game, rom.name, rom.size, *rom.crc});
      }
    }
  }

  // Collects the fields in any order and judges them once the block is closed. has_size and
  // has_crc tell a missing value from a malformed one: a rom must have a size but may lack a CRC,
  // while a CRC that is given must parse. When a key repeats, its last value decides.
  void Rom(std::vector<PendingRom>& roms) {
    const std::size_t rom_line = line_;
    std::string_view name;
    std::optional<std::uint64_t> size;
    bool has_size = false;
    std::string_view bad_size;
    std::optional<std::uint32_t> crc;
    std::string bad_crc;
    bool has_crc = false;
    Pairs(
        [&](std::string_view key, std::string_view value) {
          if (key == "name") name = value;
          if (key == "size") {
            has_size = true;
            size = ParseDatSize(value);
            if (!size) bad_size = value;
          }
          if (key == "crc" || key == "crc32") {
            has_crc = true;
            crc = ParseDatCrc(value);
            if (!crc) bad_crc.assign(value);
          }
        },
        [&](std::string_view) { Ignore(3); });
    if (!ok()) return;
    const std::size_t at = line_;
    // Faults are reported at the rom's opening line, though the cursor is already past its ")".
    line_ = rom_line;
    if (name.empty()) {
      Fail("a rom without a name");
    } else if (std::string fault = NameFault(name); !fault.empty()) {
      Fail("a rom name with " + fault);
    } else if (!has_size) {
      Fail("a rom without a size");
    } else if (!size) {
      Fail("a rom size that is no decimal number (" + std::string(bad_size) + ")");
    } else if (has_crc && !crc) {
      Fail("a crc that is not 1 to 8 hex digits (" + bad_crc + ")");
    } else {
      roms.push_back(PendingRom{name, *size, crc, rom_line});
    }
    // Without this, line numbers for the rest of the DAT would fall behind by the height of this
    // block.
    line_ = at;
  }

  std::string_view text_;
  const OnDatRom& on_rom_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  DatRead result_;
};

// The line of the first byte that belongs to no UTF-8 character.
std::size_t FirstNonUtf8Line(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      line += text[i] == '\n';
      ++i;
      continue;
    }
    const Utf8Char c = Utf8CharAt(text, i);
    // Length 0 marks a byte that starts no valid character; stopping also matters because i would
    // not advance.
    if (c.length == 0) break;
    i += c.length;
  }
  return line;
}

}  // namespace

DatRead ReadClrMamePro(std::string_view text, std::optional<TextEncoding> encoding,
                       const OnDatRom& on_rom) {
  // Declared at function level because text, and every view the parser takes, may point into it
  // until Run returns.
  std::string decoded;
  if (encoding && *encoding != TextEncoding::kUtf8) {
    decoded = SingleByteToUtf8(text, *encoding);
    text = decoded;
  } else {
    // Left in place, the mark would become part of the first word, and that block would be ignored
    // as unknown.
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    if (!IsUtf8(text)) {
      DatRead bad;
      bad.ok = false;
      bad.line = FirstNonUtf8Line(text);
      bad.reason = "bytes that are not UTF-8 (--encoding names the DAT's encoding)";
      return bad;
    }
  }
  // Checked after decoding, so it covers both branches; the tokenizer would take a NUL as an
  // ordinary word byte.
  if (text.find('\0') != std::string_view::npos) {
    DatRead bad;
    bad.ok = false;
    const auto nul = static_cast<std::ptrdiff_t>(text.find('\0'));
    bad.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
    bad.reason = "a NUL byte";
    return bad;
  }
  ClrMameProParse parse(text, on_rom);
  return parse.Run();
}

}  // namespace morvelin
