// Stack list file reader and writer.
#include "common/readbpu.hpp"

#include <climits>

#include "common/check.hpp"
#include "common/readseq1by1.hpp"

namespace {

// Reads an unsigned decimal number at entry[pos]; false when there is none or it
// exceeds INT_MAX.
bool read_number(const std::string& entry, std::size_t& pos, int& value) {
    std::size_t start = pos;
    long long v = 0;
    while (pos < entry.size() && entry[pos] >= '0' && entry[pos] <= '9') {
        v = v * 10 + (entry[pos] - '0');
        // Testing after each digit keeps v far inside long long, however many digits follow. On
        // failure value is left untouched.
        if (v > INT_MAX) return false;
        ++pos;
    }
    // No digit was consumed, which also rejects a sign.
    if (pos == start) return false;
    value = static_cast<int>(v);
    return true;
}

bool expect(const std::string& entry, std::size_t& pos, char c) {
    if (pos >= entry.size() || entry[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

bool intep_stack(const std::string& entry, Stack& out) {
    if (entry == "*,*") {
        // The placeholder for a missing stack has -1 in all four fields; read_number cannot
        // produce a negative value, so the two never mix.
        out = Stack{-1, -1, -1, -1};
        return true;
    }
    Stack s;
    std::size_t pos = 0;
    // The && chain runs left to right, each step moving pos past what it read: "3-7,20-24" gives
    // 3, 7, 20 and 24. The final test refuses trailing characters.
    bool ok = read_number(entry, pos, s.left_start) && expect(entry, pos, '-') &&
              read_number(entry, pos, s.left_end) && expect(entry, pos, ',') &&
              read_number(entry, pos, s.right_start) && expect(entry, pos, '-') &&
              read_number(entry, pos, s.right_end) && pos == entry.size();
    if (ok) out = s;
    return ok;
}

int readbpu(std::vector<StackList>& lists, std::FILE* fp, std::vector<std::vector<int>>* columns) {
    std::string line;
    int lines_read = 0;
    int line_no = 0;
    while (read_line(fp, line)) {
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Other lines are skipped but still counted in line_no, so error messages give the line's
        // position in the file.
        if (line.empty() || line[0] != '>') continue;
        StackList list;
        std::vector<int> places;
        int place = 0;
        // An entry starts at a character other than a blank whose predecessor is a
        // blank, from the third character on; it runs to the next blank, tab or line end.
        for (std::size_t p = 2; p < line.size(); ++p) {
            if (line[p] == ' ' || line[p - 1] != ' ') continue;
            std::size_t e = p;
            while (e < line.size() && line[e] != ' ' && line[e] != '\t') ++e;
            std::string entry = line.substr(p, e - p);
            Stack s;
            if (!intep_stack(entry, s))
                throw FatalError(
                    strprintf("Bad stack entry %s in line %d.\n", entry.c_str(), line_no));
            // A stack enclosing too wide a gap is dropped, and the subtraction is done in long
            // long. A placeholder gives -1 - -1 = 0 and stays.
            if (static_cast<long long>(s.right_start) - s.left_end <= 10000) {
                list.push_back(s);
                places.push_back(place);
            }
            // Dropped entries use up a place too: if the second of three is dropped, places holds
            // 0 and 2.
            ++place;
            // Stops on the entry's last character, so the loop's ++p lands on the separator.
            p = e > p ? e - 1 : p;
        }
        // A '>' line without entries still adds an empty list, keeping lists and columns in step
        // with the lines.
        lists.push_back(std::move(list));
        if (columns) columns->push_back(std::move(places));
        ++lines_read;
    }
    return lines_read;
}

std::string format_stack_line(const std::vector<Stack>& row, const std::vector<int>& order) {
    std::string out = "> ";
    // Writes only the columns named in order, in that sequence; each must be a valid index into
    // row.
    for (int c : order) {
        const Stack& s = row[c];
        // A negative start marks a placeholder, written in the form intep_stack reads back.
        if (s.left_start < 0)
            out += "*,* ";
        else
            out += strprintf("%d-%d,%d-%d ", s.left_start, s.left_end, s.right_start, s.right_end);
    }
    out += '\n';
    return out;
}
