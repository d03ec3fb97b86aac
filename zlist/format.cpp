// One entry in the normal, bare or wide layout.
#include "dos/dos.h"
#include "lib/text.h"
#include "zlist/zlist.h"

namespace zepho::zlist {

namespace {

// Keeps the last two digits, zero-padded: 7 gives "07" and 1994 gives "94".
std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 1, '0');
  return s.substr(s.size() - 2);
}

// A leading blank (or zero) for one digit; only the last two characters.
std::string LeadField(int v, char pad) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 1, pad);
  return s.substr(s.size() - 2);
}

}  // namespace

// Order 1 is day first, order 2 is year first and zero-padded, and any other value is month first.
// For 7 March 1994 with '-', the default gives " 3-07-94" and order 2 gives "94-03-07".
std::string FormatDate(std::uint32_t stamp, int order, char separator) {
  const dos::DateTime t = dos::UnpackDateTime(stamp);
  const int year = t.year, month = t.month, day = t.day;
  int f1, f2, f3;
  char pad = ' ';
  switch (order) {
    case 1:
      f1 = day, f2 = month, f3 = year;
      break;
    case 2:
      f1 = year, f2 = month, f3 = day, pad = '0';
      break;
    default:
      f1 = month, f2 = day, f3 = year;
      break;
  }
  return LeadField(f1, pad) + separator + TwoDigits(f2) + separator + TwoDigits(f3);
}

// The hour is blank-padded; seconds are added only when asked, which WriteEntryLine does for
// extra-wide output.
std::string FormatTime(std::uint32_t stamp, char separator, bool seconds) {
  const dos::DateTime t = dos::UnpackDateTime(stamp);
  std::string s = LeadField(t.hour, ' ') + separator + TwoDigits(t.minute);
  if (seconds) s += separator + TwoDigits(t.second);
  return s;
}

void WriteEntryLine(Lister& l, std::string_view /*dir: its descriptions are loaded per pass*/,
                    std::string_view name, std::uint64_t size, std::uint32_t stamp, std::uint8_t attr,
                    bool has_descriptions, std::string_view long_name) {
  const ListOptions& o = l.opt;
  // Nothing is written per entry, but ListDirectory still counts the entry, so the totals line
  // still comes out.
  if (o.SummaryOnly) return;
  const bool is_dir = (attr & dos::attr::kDirectory) != 0;
  if (o.BareList) {
    WriteNameColor(l.colors, name, attr);
    dos::Write(DisplayCase(name));
    EndLine(l);
    ResetColor(l.colors);
    return;
  }
  if (o.WideList) {
    // A row holds 5 columns, or 8 in extra-wide mode. The entry that would be column 6 (or 9)
    // first ends the row and becomes column 1.
    ++l.WideColumn;
    if (l.WideColumn > (o.ExtraWide ? 8 : 5)) {
      EndLine(l);
      l.WideColumn = 1;
      l.PreviousWidth = 16;
    }
    // Columns are 16 wide, padded by what the previous name left: after "A.TXT" (5 characters)
    // come 11 blanks. ListDirectory sets PreviousWidth to 16, so the first entry gets no padding.
    if (l.PreviousWidth < 16) dos::Write(std::string(16 - l.PreviousWidth, ' '));
    WriteNameColor(l.colors, name, attr);
    if (is_dir) {
      dos::Write('[');
      dos::Write(DisplayCase(name));
      dos::Write(']');
      // The brackets count toward the width the next column pads against.
      l.PreviousWidth = static_cast<std::uint16_t>(name.size() + 2);
    } else {
      dos::Write(DisplayCase(name));
      l.PreviousWidth = static_cast<std::uint16_t>(name.size());
    }
    ResetColor(l.colors);
    return;
  }
  WriteNameColor(l.colors, name, attr);
  std::string line = DisplayCase(name);
  // Name padded to 12 characters, then a size field 11 wide or the "<DIR>" field of the same
  // width.
  if (name.size() < 12) line.append(12 - name.size(), ' ');
  line += is_dir ? "   <DIR>   " : FormatCountText(size, 11);
  line += "  ";
  line += FormatDate(stamp, o.DateOrder, o.DateSeparator);
  line += "  ";
  line += FormatTime(stamp, o.TimeSeparator, o.ExtraWide);
  if (o.ExtraWide || o.ShowAttributes) {
    line += "  ";
    line += (attr & dos::attr::kArchive) ? 'A' : '_';
    line += (attr & dos::attr::kSystem) ? 'S' : '_';
    line += (attr & dos::attr::kHidden) ? 'H' : '_';
    line += (attr & dos::attr::kReadOnly) ? 'R' : '_';
  }
  if (has_descriptions) {
    ShortText text = l.descriptions.Lookup(name);
    if (!text.empty()) {
      // As the file holds it: DESCRIPT.ION files written on Linux are UTF-8.
      const std::string d = dos::ShownLocal(text.view());
      // Descriptions are cut to 81 characters in extra-wide mode, otherwise to 31 with attributes
      // or 37 without, so the line keeps its width.
      if (o.ExtraWide) {
        line += "  ";
        line += d.substr(0, 81);
      } else {
        line += ' ';
        line += d.substr(0, o.ShowAttributes ? 31 : 37);
      }
    }
  }
  dos::Write(line);
  ResetColor(l.colors);
  // After everything the line holds, so that what stands before it is
  // exactly as without long names.
  if (!long_name.empty()) {
    dos::Write(' ');
    dos::Write(dos::ShownLocal(long_name));
  }
  EndLine(l);
}

// Every non-wide line ends through EndLine, which zeroes WideColumn, so only a wide row left
// unfinished gets its line end here.
void FinishWideRow(Lister& l) {
  if (l.WideColumn != 0) EndLine(l);
}

}  // namespace zepho::zlist
