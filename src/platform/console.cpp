#include "platform/console.h"

#include <array>
#include <cstring>

#include "platform/console_host.h"

namespace {

// Code page 437 as shown on screen; 0x00 shows as a space.
constexpr std::uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool isConsole = false;
bool broken = false;  // a failed write: the rest of the console output is dropped
std::uint8_t attribute = 0x07;

char buffer[kConsoleBufferSize];
std::size_t used = 0;

// A wait the host cut short (a signal, a cancel) is taken up again: a keyboard break behind it is
// the run's to see, at its next check.
bool flush() {
  std::size_t written = 0;
  bool waited = false;
  while (written < used && !broken) {
    long n = hostConsoleWrite(buffer + written, used - written);
    if (n < 0) broken = true;
    if (n > 0) written += static_cast<std::size_t>(n);
    waited = waited || n == 0;
  }
  used = 0;
  return waited;
}

// A piece that fits goes in whole, so a console that is cut off between two writes never shows
// half of one (a CR without its LF).
void put(const char* bytes, std::size_t count) {
  if (count <= sizeof buffer && count > sizeof buffer - used) flush();
  while (count > 0) {
    if (used == sizeof buffer) flush();
    std::size_t room = sizeof buffer - used;
    std::size_t part = count < room ? count : room;
    std::memcpy(buffer + used, bytes, part);
    used += part;
    bytes += part;
    count -= part;
  }
}

// Returns whether the flush before it had to wait.
bool terminalAction(TerminalAction action) {
  if (!isConsole) return false;
  bool waited = flush();
  char sequence[16];
  put(sequence, hostTerminalAction(action, attribute, sequence));
  return waited;
}

}  // namespace

void startConsole() { isConsole = hostStartConsole(); }

void setForeground(int colour) {
  attribute = static_cast<std::uint8_t>((attribute & 0x70) | (colour & 0x0F));
  terminalAction(TerminalAction::foreground);
}

void setBackground(int colour) {
  attribute = static_cast<std::uint8_t>((attribute & 0x8F) | ((colour & 0x07) << 4));
  terminalAction(TerminalAction::background);
}

void clearScreen() { terminalAction(TerminalAction::clear); }

void writeText(std::string_view text) { put(text.data(), text.size()); }

namespace {

// Each byte's UTF-8 form, worked out at compile time: a title is then copied, not encoded, byte by
// byte. The length comes last, so that a form is copied as one 4-byte word; the next form, or
// nothing that is sent, lands on the bytes past its length.
struct Utf8Form {
  char bytes[3];
  std::uint8_t length;
};
static_assert(sizeof(Utf8Form) == 4);

constexpr Utf8Form utf8FormOf(std::uint8_t byte) {
  std::uint16_t c = kCp437[byte];
  if (c < 0x80) return {{static_cast<char>(c), 0, 0}, 1};
  if (c < 0x800) {
    return {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}, 2};
  }
  return {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F))},
          3};
}

constexpr std::array<Utf8Form, 256> makeUtf8Forms() {
  std::array<Utf8Form, 256> forms{};
  for (std::size_t b = 0; b < forms.size(); ++b) {
    forms[b] = utf8FormOf(static_cast<std::uint8_t>(b));
  }
  return forms;
}
constexpr std::array<Utf8Form, 256> kUtf8Forms = makeUtf8Forms();

// Encodes bytes at out, which has room for 3 bytes each and one more; gives the end.
char* encodeCatalogueText(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* next = bytes.data();
  const std::uint8_t* const end = next + bytes.size();
  // Four at a time: a title is a few dozen bytes, and the loop's own steps cost as much as a form.
  for (; end - next >= 4; next += 4) {
    for (int i = 0; i < 4; ++i) {
      const Utf8Form& form = kUtf8Forms[next[i]];
      std::memcpy(out, &form, sizeof form);
      out += form.length;
    }
  }
  for (; next != end; ++next) {
    const Utf8Form& form = kUtf8Forms[*next];
    std::memcpy(out, &form, sizeof form);
    out += form.length;
  }
  return out;
}

}  // namespace

int cp437ToUtf8(std::uint8_t byte, char (&out)[3]) {
  const Utf8Form& form = kUtf8Forms[byte];
  std::memcpy(out, form.bytes, 3);
  return form.length;
}

void writeCatalogueText(std::span<const std::uint8_t> bytes) {
  // At most 3 bytes each, and the whole word of the last: room is made once a piece, then it is
  // encoded straight into the buffer.
  constexpr std::size_t kMostPerPiece = (sizeof buffer - 1) / 3;
  while (!bytes.empty()) {
    std::size_t part = bytes.size() < kMostPerPiece ? bytes.size() : kMostPerPiece;
    if (sizeof buffer - used < 3 * part + 1) flush();
    used = static_cast<std::size_t>(encodeCatalogueText(bytes.first(part), buffer + used) - buffer);
    bytes = bytes.subspan(part);
  }
}

void writeCatalogueLine(std::span<const std::uint8_t> bytes) {
  // The last form's whole word, then the line end over the bytes past its length: 3 a byte and 2.
  if (3 * bytes.size() + 2 > sizeof buffer) {
    writeCatalogueText(bytes);
    endLine();
    return;
  }
  if (sizeof buffer - used < 3 * bytes.size() + 2) flush();
  char* out = encodeCatalogueText(bytes, buffer + used);
  out[0] = '\r';
  out[1] = '\n';
  used = static_cast<std::size_t>(out + 2 - buffer);
}

void endLine() { put("\r\n", 2); }

bool finishConsole() {
  bool waited = terminalAction(TerminalAction::restore);
  return flush() || waited;
}

#ifdef REELOUT_TEST_HOOKS
void resetConsole() {
  isConsole = false;
  broken = false;
  attribute = 0x07;
  used = 0;
}
#endif
