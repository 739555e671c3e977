#include "patches/BankFile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/ParameterValues.h"
#include "parameters/ParameterTable.h"
#include "patches/SafeFile.h"

namespace quelmar {

namespace {

// ---------------------------------------------------------------------------------------------
// Parameter names

// The row of the parameter kept at a file position.
const ParameterInfo& rowAtPosition(int position) {
    return parameterTable()[static_cast<std::size_t>(parameterAtFilePosition(position))];
}

// The positions a bank file stores: the parameters the editor shows.
bool isBankPosition(int position) {
    return position >= 0 && position < kProgramValueCount && rowAtPosition(position).inBankFile();
}

int bankDecimals(int position) { return rowAtPosition(position).bankDecimals; }

int bankPositionOfName(const char* name) {
    for (const ParameterInfo& row : parameterTable())
        if (row.inBankFile() && std::strcmp(row.fileKey, name) == 0) return row.filePosition;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Writing

const char* const kLineEnd = "\r\n";

void appendLine(std::string& out, const char* text) {
    out += text;
    out += kLineEnd;
}

// Fixed-point text with a point and no exponent, independent of the locale. Non-finite
// values are written as their nearest value in 0..1 (NaN as 0), so the file stays readable.
void appendValue(std::string& out, float value, int decimals) {
    double v = value;
    if (std::isnan(v)) v = 0.0;
    else if (std::isinf(v)) v = v > 0.0 ? 1.0 : 0.0;
    if (v == 0.0) v = 0.0;  // no "-0.000"
    char text[400];  // the longest finite double with nine decimals takes 320 characters
    const auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed,
                                      decimals);
    if (result.ec == std::errc()) out.append(text, result.ptr);
    else out += "0";
}

// A name as written: at most 64 bytes, up to the first NUL, with every double quote stored as
// an apostrophe (a quote would end the name early and make the file unloadable).
void appendName(std::string& out, const char* name) {
    if (name == nullptr) return;
    for (std::size_t i = 0; i < kNameFieldBytes && name[i] != '\0'; ++i)
        out += name[i] == '"' ? '\'' : name[i];
}

void appendPatchLine(std::string& out, const char* name, const char* number) {
    out += "<patch name=\"";
    appendName(out, name);
    out += "\" number=\"";
    out += number;
    out += "\">";
    out += kLineEnd;
}

void appendParameterLine(std::string& out, const char* parameterName, float value,
                         int decimals) {
    out += "\t<p i=\"";
    out += parameterName;
    out += "\">";
    appendValue(out, value, decimals);
    out += "</p>";
    out += kLineEnd;
}

const char* const kBankHeader = "<bank product=\"quelmar\" version=\"1.5\">";

// ---------------------------------------------------------------------------------------------
// Reading

constexpr int kEnd = -1;

constexpr bool isWhitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Bytes one at a time from text in memory or from an open file (read in chunks).
class ByteSource {
public:
    explicit ByteSource(std::string_view text) : window_(text) {}
    explicit ByteSource(std::FILE* file) : file_(file) {}

    int peek() {
        if (position_ == window_.size() && !refill()) return kEnd;
        return static_cast<unsigned char>(window_[position_]);
    }
    int get() {
        const int c = peek();
        if (c != kEnd) ++position_;
        return c;
    }

private:
    bool refill() {
        if (file_ == nullptr) return false;
        const std::size_t count = std::fread(buffer_, 1, sizeof buffer_, file_);
        window_ = std::string_view(buffer_, count);
        position_ = 0;
        return count > 0;
    }

    std::FILE* file_ = nullptr;
    std::string_view window_;
    std::size_t position_ = 0;
    char buffer_[4096];
};

// A text field of fixed capacity: input beyond it is dropped, never written past.
template <std::size_t Capacity>
class TextField {
public:
    void clear() { length_ = 0; text_[0] = '\0'; }
    void add(int c) {
        if (length_ < Capacity) {
            text_[length_++] = static_cast<char>(c);
            text_[length_] = '\0';
        }
    }
    const char* c_str() const { return text_; }
    std::string_view view() const { return std::string_view(text_, length_); }

private:
    char text_[Capacity + 1] = {};
    std::size_t length_ = 0;
};

// The grammar, one character test at a time. Every step returns false at the first character
// that does not fit, including the end of the input.
// Which text the reader takes: a bank or patch file, or state (every position of each patch, in
// file order, and the selected program in the bank form).
enum class TextForm { file, bankState, programState };

class BankReader {
public:
    BankReader(ByteSource& in, BankImage& bank, TextForm form = TextForm::file)
        : in_(in), bank_(bank), form_(form) {}

    bool read() {
        if (!readHeader()) return false;
        const bool state = form_ != TextForm::file;
        const int wanted = form_ == TextForm::programState ? 1 : kBankProgramCount;
        for (int patches = 0;; ++patches) {
            whitespace();
            if (!literal("<")) return false;
            whitespace();
            if (in_.peek() == 'p') {
                if (patches == wanted) return false;  // one patch too many
                if (!literal("patch") || !readPatch(patches)) return false;
                continue;
            }
            if (state && patches != wanted) return false;
            if (patches < kBankProgramCount) return literal("/bank>");
            if (!literal("/bank")) return false;
            whitespace();
            return literal(">");
        }
    }

    void whitespace() {
        while (isWhitespace(in_.peek())) in_.get();
    }

    bool literal(const char* text) {
        for (; *text != '\0'; ++text)
            if (in_.get() != static_cast<unsigned char>(*text)) return false;
        return true;
    }

    // w literal w "=" w
    bool attributeStart(const char* name) {
        whitespace();
        if (!literal(name)) return false;
        whitespace();
        if (!literal("=")) return false;
        whitespace();
        return true;
    }

    // quote, bytes up to the next quote (kept as far as the field holds them), quote
    template <std::size_t Capacity>
    bool quoted(TextField<Capacity>& field) {
        field.clear();
        if (!literal("\"")) return false;
        for (;;) {
            const int c = in_.get();
            if (c == kEnd) return false;
            if (c == '"') return true;
            field.add(c);
        }
    }

    // The selected program of the bank state form (0..63); -1 before it is read.
    int selected() const { return selected_; }

private:
    bool readHeader() {
        whitespace();
        if (!literal("<")) return false;
        whitespace();
        if (!literal("bank")) return false;
        whitespace();
        if (in_.get() == kEnd) return false;  // any character: the "p" of "product"
        if (!literal("roduct")) return false;
        whitespace();
        if (!literal("=")) return false;
        whitespace();
        if (!quoted(ignored_)) return false;
        if (!attributeStart("version") || !quoted(ignored_)) return false;
        whitespace();
        // The selected program ("1".."64"), which state carries and files may carry too.
        if (in_.peek() == 'p') {
            if (!attributeStart("program") || !quoted(ignored_)) return false;
            int number = 0;
            const auto digits = ignored_.view();
            const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (result.ec == std::errc() && result.ptr == digits.data() + digits.size() && number >= 1 &&
                number <= kBankProgramCount)
                selected_ = number - 1;
            whitespace();
        }
        if (form_ == TextForm::bankState && selected_ < 0) return false;
        return literal(">");
    }

    // After "<" w "patch".
    bool readPatch(int entry) {
        if (!attributeStart("name") || !quoted(patchName_)) return false;
        setNameField(bank_.names[entry], patchName_.c_str());
        if (!attributeStart("number") || !quoted(ignored_)) return false;
        whitespace();
        if (!literal(">")) return false;
        for (int line = 0;; ++line) {
            whitespace();
            if (!literal("<")) return false;
            whitespace();
            if (in_.peek() != 'p') return (form_ == TextForm::file || line == kProgramValueCount) && literal("/patch>");
            if (!readParameterLine(entry, line)) return false;
        }
    }

    // At the "p" of a parameter line.
    // In state, line k must be file position k under its own key.
    bool readParameterLine(int entry, int line) {
        if (!literal("p ")) return false;  // exactly one space character after the "p"
        if (!attributeStart("i") || !quoted(parameterName_)) return false;
        whitespace();
        if (!literal(">")) return false;
        valueText_.clear();
        for (;;) {
            const int c = in_.get();
            if (c == kEnd) return false;
            if (c == '<') break;
            valueText_.add(c);
        }
        whitespace();
        if (!literal("/")) return false;
        whitespace();
        if (!literal("p")) return false;
        whitespace();
        if (!literal(">")) return false;
        int position = -1;
        if (form_ == TextForm::file) {
            position = bankPositionOfName(parameterName_.c_str());
        } else {
            if (line >= kProgramValueCount || std::strcmp(rowAtPosition(line).fileKey, parameterName_.c_str()) != 0)
                return false;
            position = line;
        }
        if (position >= 0) {
            float& value = bank_.values[entry][position];
            value = acceptedParameterValue(parseValueText(valueText_.view()), value);
        }
        return true;
    }

    ByteSource& in_;
    BankImage& bank_;
    TextForm form_;
    int selected_ = -1;
    TextField<kPatchNameTextBytes> patchName_;
    TextField<kParameterNameTextBytes> parameterName_;
    TextField<kValueTextBytes> valueText_;
    TextField<kNumberTextBytes> ignored_;  // product, version and number values
};

}  // namespace

// ---------------------------------------------------------------------------------------------

const char* bankParameterName(int position) {
    return isBankPosition(position) ? rowAtPosition(position).fileKey : nullptr;
}

const char* patchParameterName(int position) {
    return position >= 0 && position < kProgramValueCount ? rowAtPosition(position).fileKey : nullptr;
}

std::string formatBankText(const BankImage& bank) {
    std::string out;
    out.reserve(96 * 1024);
    appendLine(out, kBankHeader);
    for (int n = 0; n < kBankProgramCount; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", n + 1);
        appendPatchLine(out, bank.names[n].data(), number);
        for (int position = 0; position < kProgramValueCount; ++position)
            if (isBankPosition(position))
                appendParameterLine(out, rowAtPosition(position).fileKey, bank.values[n][position],
                                    bankDecimals(position));
        appendLine(out, "</patch>");
    }
    appendLine(out, "</bank>");
    return out;
}

namespace {

// Shortest text that reads back as the same float, with a point and no exponent.
void appendExactValue(std::string& out, float value) {
    if (!std::isfinite(value)) value = std::isnan(value) ? 0.0f : value > 0.0f ? 1.0f : 0.0f;
    if (value == 0.0f) value = 0.0f;  // no "-0"
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (result.ec == std::errc()) out.append(text, result.ptr);
    else out += "0";
}

void appendStatePatch(std::string& out, const ProgramValues& values, const char* name, const char* number) {
    appendPatchLine(out, name, number);
    for (int position = 0; position < kProgramValueCount; ++position) {
        out += "\t<p i=\"";
        out += rowAtPosition(position).fileKey;
        out += "\">";
        appendExactValue(out, values[position]);
        out += "</p>";
        out += kLineEnd;
    }
    appendLine(out, "</patch>");
}

}  // namespace

std::string formatBankStateText(const BankImage& bank, int selected) {
    std::string out;
    out.reserve(160 * 1024);
    char header[96];
    std::snprintf(header, sizeof header, "<bank product=\"quelmar\" version=\"1.5\" program=\"%d\">", selected + 1);
    appendLine(out, header);
    for (int n = 0; n < kBankProgramCount; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", n + 1);
        appendStatePatch(out, bank.values[n], bank.names[n].data(), number);
    }
    appendLine(out, "</bank>");
    return out;
}

std::string formatProgramStateText(const ProgramValues& values, const char* name) {
    std::string out;
    out.reserve(4 * 1024);
    appendLine(out, kBankHeader);
    appendStatePatch(out, values, name, "0");
    appendLine(out, "</bank>");
    return out;
}

bool readBankStateText(std::string_view text, BankImage& bank, int& selected) {
    ByteSource source(text);
    BankReader reader(source, bank, TextForm::bankState);
    if (!reader.read()) return false;
    selected = reader.selected();
    return true;
}

bool readProgramStateText(std::string_view text, BankImage& bank) {
    ByteSource source(text);
    return BankReader(source, bank, TextForm::programState).read();
}

std::string formatPatchText(const ProgramValues& values, const char* name) {
    std::string out;
    out.reserve(4 * 1024);
    appendLine(out, kBankHeader);
    appendPatchLine(out, name, "0");
    for (int position = 0; position < kProgramValueCount; ++position)
        appendParameterLine(out, rowAtPosition(position).fileKey, values[position], 3);
    appendLine(out, "</patch>");
    appendLine(out, "</bank>");
    return out;
}

bool writeBankFile(const char* path, const BankImage& bank) {
    return replaceFileContents(path, formatBankText(bank));
}

bool writePatchFile(const char* path, const ProgramValues& values, const char* name) {
    return replaceFileContents(path, formatPatchText(values, name));
}

bool readBankText(std::string_view text, BankImage& bank) {
    ByteSource source(text);
    return BankReader(source, bank).read();
}

bool readBankFile(const char* path, BankImage& bank) {
    if (path == nullptr) return false;
    std::FILE* file = openRegularFileForReading(path);
    if (file == nullptr) return false;
    ByteSource source(file);
    const bool ok = BankReader(source, bank).read();
    std::fclose(file);
    return ok;
}

float parseValueText(std::string_view text) {
    constexpr int kMaxSignificantDigits = 19;  // fits an unsigned 64-bit mantissa
    constexpr long kExponentLimit = 400;       // beyond this every result is 0 or infinite
    constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

    std::size_t i = 0;
    const std::size_t n = text.size();
    auto at = [&](std::size_t k) { return k < n ? static_cast<unsigned char>(text[k]) : kEnd; };

    while (isWhitespace(at(i))) ++i;
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') negative = text[i++] == '-';

    std::uint64_t mantissa = 0;
    int significant = 0;
    long exponent = 0;  // value = mantissa * 10^exponent
    bool anyDigit = false;
    auto addDigit = [&](int digit, bool fraction) {
        anyDigit = true;
        if (significant < kMaxSignificantDigits) {
            mantissa = mantissa * 10 + static_cast<unsigned>(digit);
            if (mantissa != 0) ++significant;
            if (fraction) --exponent;
        } else if (!fraction) {
            ++exponent;  // an integer digit too many to keep still scales the value
        }
    };
    while (isDigit(at(i))) addDigit(at(i++) - '0', false);
    if (at(i) == '.') {
        ++i;
        while (isDigit(at(i))) addDigit(at(i++) - '0', true);
    }
    if (!anyDigit) return 0.0f;

    if (at(i) == 'e' || at(i) == 'E') {
        std::size_t j = i + 1;
        bool exponentNegative = false;
        if (at(j) == '+' || at(j) == '-') exponentNegative = text[j++] == '-';
        if (isDigit(at(j))) {
            long written = 0;
            while (isDigit(at(j))) {
                if (written < 100000) written = written * 10 + (at(j) - '0');
                ++j;
            }
            exponent += exponentNegative ? -written : written;
        }
    }

    double value = static_cast<double>(mantissa);
    if (mantissa != 0) {
        if (exponent > kExponentLimit) exponent = kExponentLimit;
        if (exponent < -kExponentLimit) exponent = -kExponentLimit;
        for (; exponent > 22; exponent -= 22) value *= 1e22;
        for (; exponent < -22; exponent += 22) value /= 1e22;
        value = exponent >= 0 ? value * kPowersOfTen[exponent] : value / kPowersOfTen[-exponent];
    }
    // Out of float range the conversion itself would be undefined; name the infinity.
    const float result = value > static_cast<double>(std::numeric_limits<float>::max())
                             ? std::numeric_limits<float>::infinity()
                             : static_cast<float>(value);
    return negative ? -result : result;
}

}  // namespace quelmar
