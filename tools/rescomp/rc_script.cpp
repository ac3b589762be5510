/*
 * Turns the text of a resource script into resource records, and menus and accelerator tables into
 * little-endian byte arrays. ParseScript runs a Parser, which pulls tokens one at a time from its
 * Lexer and keeps a single token of lookahead. Any lexical or grammatical error is thrown as a
 * ParseError and becomes one "source:line: message" string in ParseScript, so the first error ends
 * the parse. MenuTemplate and AcceleratorTable are a separate step that runs on the parsed records
 * and reports no errors, so they rely on the checks the parser has made.
 */
#include "tools/rescomp/rc_script.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

namespace rescomp {

namespace {

// Braces and the words BEGIN and END, in any letter case, give the same two kinds, so the parser
// never sees which form the script used.
enum class Tok { Ident, Number, String, Comma, Begin, End, Define, Eof };

// A default token is Eof, which is what the lexer returns at the end of the text. The field value
// is set for Number and text for Ident and String; a command such as BEGIN leaves both empty.
struct Token {
    Tok kind = Tok::Eof;
    std::string text; // identifier (as written) or string contents
    uint64_t value = 0;
    int line = 0;
};

// Thrown by the lexer and the parser alike. It carries no script name, because only ParseScript
// knows it and adds it to the message.
struct ParseError {
    int line;
    std::string message;
};

// The cast to unsigned char is needed because toupper has undefined behaviour for negative values,
// which a plain char holding a UTF-8 byte can be.
std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char* Describe(const Token& t) {
    // There is no default case, so a compiler can warn when a new token kind is added without a
    // description.
    switch (t.kind) {
    case Tok::Ident:
        return "a name";
    case Tok::Number:
        return "a number";
    case Tok::String:
        return "a string";
    case Tok::Comma:
        return "','";
    case Tok::Begin:
        return "BEGIN";
    case Tok::End:
        return "END";
    case Tok::Define:
        return "#define";
    case Tok::Eof:
        return "the end of the script";
    }
    return "?";
}

// Decodes UTF-8; false when the bytes are not well-formed UTF-8.
bool DecodeUtf8(std::string_view s, std::vector<uint32_t>& out) {
    // After a failure the output still holds the code points decoded before the bad sequence, so
    // callers must go by the return value.
    out.clear();
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t n = 0;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte gives the length and the top bits; each following byte adds six more.
            // For E2 82 AC the value goes 0x2, then 0x82, then 0x20AC.
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before the loop below would read
        // past it.
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length. It refuses overlong
        // forms: C0 80 decodes to 0 with two bytes, below 0x80. The other tests refuse surrogates
        // and values above the Unicode range, such as F5 80 80 80, which gives 0x140000.
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += n;
    }
    return true;
}

// Splits the script into tokens on demand. It holds a view of the text and not a copy, so the text
// must outlive the lexer.
class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Returns the next token, or Eof once the text is used up; calling it again at the end gives
    // Eof again. Keywords other than BEGIN and END come back as plain Ident tokens, and the parser
    // decides by context what they mean. That is why a menu can itself be named MENU.
    Token Next() {
        SkipSpaceAndComments();
        Token t;
        t.line = line_;
        if (pos_ >= text_.size()) {
            t.line = lastLine_; // "the end of the script" is where its last token was
            return t;
        }
        lastLine_ = line_;
        char c = text_[pos_];
        // The flag is still set after leading blanks, so an indented #define is accepted, while a
        // # later in a line falls through to the unexpected character error.
        if (c == '#' && atLineStart_) {
            // "#define NAME NUMBER" names a command id; nothing else is read.
            if (text_.substr(pos_, 8) == "#define " || text_.substr(pos_, 8) == "#define\t") {
                // Eight characters cover "#define" and the blank after it; the name and number
                // follow as ordinary tokens for Parser::Define to read.
                pos_ += 8;
                atLineStart_ = false;
                t.kind = Tok::Define;
                return t;
            }
            throw ParseError{line_, "preprocessor directives other than #define NAME NUMBER "
                                    "(#include, #if, ...) are not supported; write names and "
                                    "numbers directly"};
        }
        atLineStart_ = false;
        if (c == ',') {
            ++pos_;
            t.kind = Tok::Comma;
        } else if (c == '{') {
            ++pos_;
            t.kind = Tok::Begin;
        } else if (c == '}') {
            ++pos_;
            t.kind = Tok::End;
        } else if (c == '"') {
            t.kind = Tok::String;
            t.text = ReadString();
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            t.kind = Tok::Number;
            t.value = ReadNumber();
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = pos_;
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
                ++pos_;
            t.text = std::string(text_.substr(start, pos_ - start));
            std::string up = Upper(t.text);
            t.kind = up == "BEGIN" ? Tok::Begin : up == "END" ? Tok::End : Tok::Ident;
        } else {
            char shown[32];
            if (std::isprint(static_cast<unsigned char>(c)))
                std::snprintf(shown, sizeof shown, "'%c'", c);
            else
                std::snprintf(shown, sizeof shown, "byte 0x%02X", static_cast<unsigned char>(c));
            throw ParseError{line_, std::string("unexpected character ") + shown};
        }
        return t;
    }

  private:
    // Leaves pos_ on the first character of a token or at the end of the text. Line counting for
    // blanks and comments happens here, so the line number is right before Next copies it into a
    // token.
    void SkipSpaceAndComments() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
                atLineStart_ = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                // Stops in front of the newline, so that the branch above counts the line and
                // marks the start of the next one.
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                // Kept so that an unclosed comment is reported where it opens and not at the end
                // of the script.
                int startLine = line_;
                pos_ += 2;
                while (pos_ + 1 < text_.size() && !(text_[pos_] == '*' && text_[pos_ + 1] == '/')) {
                    if (text_[pos_] == '\n')
                        ++line_;
                    ++pos_;
                }
                // The loop ends either on a closing pair, which leaves two characters available,
                // or with fewer than two left, which means that no closing pair was found.
                if (pos_ + 1 >= text_.size())
                    throw ParseError{startLine, "unterminated /* comment"};
                pos_ += 2;
            } else {
                return;
            }
        }
    }

    // Reads decimal or 0x hexadecimal. A leading zero does not mean octal, so 010 is 10. One
    // trailing L is accepted and dropped, and any other letter, digit or underscore touching the
    // number is an error, as in 12ab.
    uint64_t ReadNumber() {
        uint64_t v = 0;
        int base = 10;
        if (text_[pos_] == '0' && pos_ + 1 < text_.size() &&
            (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
            base = 16;
            pos_ += 2;
            if (pos_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[pos_])))
                throw ParseError{line_, "hexadecimal number without digits"};
        }
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            int d = -1;
            if (std::isdigit(c))
                d = c - '0';
            else if (base == 16 && std::isxdigit(c))
                d = std::tolower(c) - 'a' + 10;
            if (d < 0)
                break;
            // The limit is tested after each digit, so v is at most 32 bits wide before the
            // multiplication and the 64-bit result cannot wrap, however many digits follow.
            v = v * base + d;
            if (v > 0xFFFFFFFFull)
                throw ParseError{line_, "number too large"};
            ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'L' || text_[pos_] == 'l'))
            ++pos_;
        if (pos_ < text_.size() &&
            (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            throw ParseError{line_, "malformed number"};
        return v;
    }

    // Returns the contents with quotes removed and escapes resolved. The bytes are not checked as
    // UTF-8 here; Parser::Text does that for menu texts.
    std::string ReadString() {
        int startLine = line_;
        ++pos_; // opening quote
        std::string s;
        for (;;) {
            if (pos_ >= text_.size() || text_[pos_] == '\n')
                throw ParseError{startLine, "unterminated string"};
            char c = text_[pos_++];
            if (c == '"') {
                // Tested before the string is ended, so "a""b" is one string holding a"b and not
                // two strings side by side.
                if (pos_ < text_.size() && text_[pos_] == '"') { // "" is a quote
                    s += '"';
                    ++pos_;
                    continue;
                }
                return s;
            }
            if (c != '\\') {
                s += c;
                continue;
            }
            if (pos_ >= text_.size())
                throw ParseError{startLine, "unterminated string"};
            char e = text_[pos_++];
            switch (e) {
            case 't':
                s += '\t';
                break;
            case 'n':
                s += '\n';
                break;
            case 'r':
                s += '\r';
                break;
            case 'a': // right-aligns the rest of a menu item's text
                s += '\b';
                break;
            case '\\':
                s += '\\';
                break;
            case '"':
                s += '"';
                break;
            case 'x': {
                unsigned v = 0;
                int digits = 0;
                // At most two digits are taken, so \x41B gives the letter A followed by a plain B.
                // The value is one byte and not a code point: in a menu text, é has to be written
                // as \xC3\xA9.
                while (digits < 2 && pos_ < text_.size() &&
                       std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
                    char h =
                        static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_++])));
                    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                           ? h - '0'
                                                           : h - 'a' + 10);
                    ++digits;
                }
                if (digits == 0)
                    throw ParseError{line_, "\\x escape without hexadecimal digits"};
                // PutText ends each text with a zero word, so a zero inside the text would look
                // like its end.
                if (v == 0)
                    throw ParseError{line_, "a string cannot hold a zero character"};
                s += static_cast<char>(v);
                break;
            }
            default:
                throw ParseError{line_, std::string("unknown escape sequence \\") + e};
            }
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
    // Lines count from 1, as in the messages.
    int line_ = 1;
    // Line of the latest token found. An error at the end of the script then points there and not
    // past trailing blank lines.
    int lastLine_ = 1;
    bool atLineStart_ = true;
};

// The argument must already be in upper case, as for the two lookups below. These words are
// recognised only to be skipped; nothing in the parsed resource records them.
bool IsMemoryOption(const std::string& up) {
    return up == "PRELOAD" || up == "LOADONCALL" || up == "FIXED" || up == "MOVEABLE" ||
           up == "DISCARDABLE" || up == "PURE" || up == "IMPURE";
}

std::optional<uint16_t> MenuOption(const std::string& up) {
    static const std::map<std::string, uint16_t> kOptions = {
        {"CHECKED", kMenuChecked},       {"GRAYED", kMenuGrayed},   {"INACTIVE", kMenuInactive},
        {"MENUBARBREAK", kMenuBarBreak}, {"MENUBREAK", kMenuBreak}, {"HELP", kMenuHelp},
    };
    auto it = kOptions.find(up);
    if (it == kOptions.end())
        return std::nullopt;
    return it->second;
}

std::optional<uint16_t> VirtualKey(const std::string& up) {
    // Built once, on the first call. The numbered keys are filled in by loops: VK_NUMPAD0 to
    // VK_NUMPAD9 become 0x60 to 0x69, and VK_F1 to VK_F24 become 0x70 to 0x87.
    static const std::map<std::string, uint16_t> kKeys = [] {
        std::map<std::string, uint16_t> m = {
            {"VK_LBUTTON", 0x01},  {"VK_RBUTTON", 0x02}, {"VK_CANCEL", 0x03},
            {"VK_MBUTTON", 0x04},  {"VK_BACK", 0x08},    {"VK_TAB", 0x09},
            {"VK_CLEAR", 0x0C},    {"VK_RETURN", 0x0D},  {"VK_SHIFT", 0x10},
            {"VK_CONTROL", 0x11},  {"VK_MENU", 0x12},    {"VK_PAUSE", 0x13},
            {"VK_CAPITAL", 0x14},  {"VK_ESCAPE", 0x1B},  {"VK_SPACE", 0x20},
            {"VK_PRIOR", 0x21},    {"VK_NEXT", 0x22},    {"VK_END", 0x23},
            {"VK_HOME", 0x24},     {"VK_LEFT", 0x25},    {"VK_UP", 0x26},
            {"VK_RIGHT", 0x27},    {"VK_DOWN", 0x28},    {"VK_SELECT", 0x29},
            {"VK_PRINT", 0x2A},    {"VK_EXECUTE", 0x2B}, {"VK_SNAPSHOT", 0x2C},
            {"VK_INSERT", 0x2D},   {"VK_DELETE", 0x2E},  {"VK_HELP", 0x2F},
            {"VK_LWIN", 0x5B},     {"VK_RWIN", 0x5C},    {"VK_APPS", 0x5D},
            {"VK_MULTIPLY", 0x6A}, {"VK_ADD", 0x6B},     {"VK_SEPARATOR", 0x6C},
            {"VK_SUBTRACT", 0x6D}, {"VK_DECIMAL", 0x6E}, {"VK_DIVIDE", 0x6F},
            {"VK_NUMLOCK", 0x90},  {"VK_SCROLL", 0x91},
        };
        for (int i = 0; i <= 9; ++i)
            m["VK_NUMPAD" + std::to_string(i)] = static_cast<uint16_t>(0x60 + i);
        for (int i = 1; i <= 24; ++i)
            m["VK_F" + std::to_string(i)] = static_cast<uint16_t>(0x6F + i);
        return m;
    }();
    auto it = kKeys.find(up);
    if (it == kKeys.end())
        return std::nullopt;
    return it->second;
}

// A recursive descent parser with one token of lookahead in tok_. Its methods start with tok_ on
// the first token of their construct and leave it on the first token after it. An error leaves the
// state half changed, so a parser that has thrown must be dropped.
class Parser {
  public:
    // Reads the first token at once, so construction itself can throw a ParseError.
    explicit Parser(std::string_view text) : lex_(text) { Advance(); }

    std::vector<ScriptResource> Script() {
        std::vector<ScriptResource> out;
        // Maps kind and name to the line of the first definition. A BITMAP and an ICON may share a
        // name, but two ICONs may not. Names are compared in upper case, so Foo and FOO collide.
        std::map<std::pair<ResourceKind, std::string>, int> seen;
        while (tok_.kind != Tok::Eof) {
            // A #define is accepted only between resources; inside a menu or accelerator block the
            // token is reported as an unexpected one.
            if (tok_.kind == Tok::Define) {
                Define();
                continue;
            }
            ScriptResource r;
            r.line = tok_.line;
            r.name = ResourceName();
            Token type = Take(Tok::Ident, "a resource type (BITMAP, ICON, MENU, ACCELERATORS)");
            std::string up = Upper(type.text);
            if (up == "BITMAP" || up == "ICON") {
                r.kind = up == "BITMAP" ? ResourceKind::Bitmap : ResourceKind::Icon;
                SkipMemoryOptions();
                Token file = Take(Tok::String, "a file name in quotes");
                if (file.text.empty())
                    throw ParseError{file.line, "empty file name"};
                r.file = file.text;
            } else if (up == "MENU") {
                r.kind = ResourceKind::Menu;
                SkipMemoryOptions();
                r.menu = MenuBlock(type.line);
            } else if (up == "ACCELERATORS") {
                r.kind = ResourceKind::Accelerators;
                SkipMemoryOptions();
                r.accelerators = AcceleratorBlock(type.line);
            } else if (up == "CURSOR" || up == "DIALOG" || up == "DIALOGEX" || up == "MENUEX" ||
                       up == "STRINGTABLE" || up == "RCDATA" || up == "VERSIONINFO" ||
                       up == "FONT" || up == "MESSAGETABLE" || up == "HTML") {
                throw ParseError{type.line, "resource type " + up + " is not supported"};
            } else {
                throw ParseError{type.line, "unknown resource type '" + type.text + "'"};
            }
            auto key = std::make_pair(r.kind, r.name);
            auto it = seen.find(key);
            if (it != seen.end())
                throw ParseError{r.line, std::string("duplicate ") + KindName(r.kind) +
                                             " resource " + r.name + " (first defined on line " +
                                             std::to_string(it->second) + ")"};
            seen[key] = r.line;
            out.push_back(std::move(r));
        }
        return out;
    }

  private:
    void Advance() { tok_ = lex_.Next(); }

    // Consumes the current token if it has the wanted kind and otherwise throws. The argument what
    // completes the message "expected ..., found ...".
    Token Take(Tok kind, const char* what) {
        if (tok_.kind != kind)
            throw ParseError{tok_.line, std::string("expected ") + what + ", found " +
                                            Describe(tok_) + Quoted(tok_)};
        Token t = tok_;
        Advance();
        return t;
    }

    // Adds the token's own content to the wording from Describe, giving for example "a name
    // 'FOO'". Other kinds are already fully named there, so they add nothing.
    static std::string Quoted(const Token& t) {
        if (t.kind == Tok::Ident)
            return " '" + t.text + "'";
        if (t.kind == Tok::Number)
            return " " + std::to_string(t.value);
        if (t.kind == Tok::String)
            return " \"" + t.text + "\"";
        return "";
    }

    // The argument must be given in upper case, since only the token is converted.
    bool IsIdent(const char* up) const { return tok_.kind == Tok::Ident && Upper(tok_.text) == up; }

    uint16_t Word(const std::string& what) {
        Token t = Take(Tok::Number, what.c_str());
        if (t.value > 0xFFFF)
            throw ParseError{t.line, std::string(what) + " " + std::to_string(t.value) +
                                         " does not fit in 16 bits"};
        return static_cast<uint16_t>(t.value);
    }

    std::string ResourceName() {
        // The number is written back in decimal, so 123 and 0x7B both give "#123" and count as the
        // same name.
        if (tok_.kind == Tok::Number) {
            // Appended rather than "#" + ...: GCC 12 warns falsely
            // (-Wrestrict) about the concatenation when it inlines it.
            std::string name(1, '#');
            name += std::to_string(Word("a resource number"));
            return name;
        }
        Token t = Take(Tok::Ident, "a resource name");
        return Upper(t.text);
    }

    void SkipMemoryOptions() {
        while (tok_.kind == Tok::Ident && IsMemoryOption(Upper(tok_.text)))
            Advance();
    }

    // Returns the text unchanged; the decoding serves only as a check. PutText depends on it, as
    // it ignores the result of its own decoding.
    std::string Text(const Token& t) {
        std::vector<uint32_t> cps;
        if (!DecodeUtf8(t.text, cps))
            throw ParseError{t.line, "text is not valid UTF-8"};
        return t.text;
    }

    std::vector<MenuItem> MenuBlock(int line) {
        // The resource's own block counts as the first level. The limit bounds the recursion
        // through MenuEntry and, because the parsed tree is no deeper, that of PutItems as well.
        if (++depth_ > kMaxMenuDepth)
            throw ParseError{line,
                             "popups nested more than " + std::to_string(kMaxMenuDepth) + " deep"};
        Take(Tok::Begin, "BEGIN");
        std::vector<MenuItem> items;
        while (tok_.kind != Tok::End) {
            if (tok_.kind == Tok::Eof)
                throw ParseError{line, "menu block is not closed with END"};
            items.push_back(MenuEntry());
        }
        Take(Tok::End, "END");
        // An empty level could not be encoded: the template marks the end of a level by a flag on
        // its last item, so there must be one.
        if (items.empty())
            throw ParseError{line, "menu has no items"};
        --depth_;
        return items;
    }

    // Commas between options are optional, so both "GRAYED, CHECKED" and "GRAYED CHECKED" are
    // read. Without a comma, a word that is not an option simply ends the list and is left for the
    // caller, usually as the next MENUITEM or POPUP.
    void MenuOptions(MenuItem& item) {
        for (;;) {
            bool comma = tok_.kind == Tok::Comma;
            if (comma)
                Advance();
            if (tok_.kind != Tok::Ident || !MenuOption(Upper(tok_.text))) {
                // A comma has already been consumed here, so an option must follow it.
                if (comma)
                    throw ParseError{tok_.line, "expected a menu option (CHECKED, GRAYED, HELP, "
                                                "INACTIVE, MENUBARBREAK, MENUBREAK), found " +
                                                    std::string(Describe(tok_)) + Quoted(tok_)};
                return;
            }
            uint16_t flag = *MenuOption(Upper(tok_.text));
            if (item.flags & flag)
                throw ParseError{tok_.line, "menu option " + Upper(tok_.text) + " given twice"};
            item.flags |= flag;
            Advance();
        }
    }

    // Reads one item, and for a popup the whole subtree below it. A separator returns early with
    // no text, id or options.
    MenuItem MenuEntry() {
        MenuItem item;
        if (IsIdent("MENUITEM")) {
            Advance();
            if (IsIdent("SEPARATOR")) {
                Advance();
                item.separator = true;
                return item;
            }
            Token text = Take(Tok::String, "the item's text in quotes (or SEPARATOR)");
            item.text = Text(text);
            if (item.text.empty())
                throw ParseError{text.line, "menu item with empty text (use MENUITEM SEPARATOR)"};
            Take(Tok::Comma, "',' and the item's command id");
            item.id = CommandId();
            MenuOptions(item);
            return item;
        }
        if (IsIdent("POPUP")) {
            int line = tok_.line;
            Advance();
            Token text = Take(Tok::String, "the popup's text in quotes");
            item.text = Text(text);
            MenuOptions(item);
            // Set here and not through an option word, since PutItems uses this flag to decide
            // whether an item has an id or children. A popup's id stays 0 and is not written.
            item.flags |= kMenuPopup;
            item.children = MenuBlock(line);
            return item;
        }
        throw ParseError{tok_.line, "expected MENUITEM, POPUP or END, found " +
                                        std::string(Describe(tok_)) + Quoted(tok_)};
    }

    std::vector<Accelerator> AcceleratorBlock(int line) {
        Take(Tok::Begin, "BEGIN");
        std::vector<Accelerator> entries;
        while (tok_.kind != Tok::End) {
            if (tok_.kind == Tok::Eof)
                throw ParseError{line, "accelerator block is not closed with END"};
            entries.push_back(AcceleratorEntry());
        }
        Take(Tok::End, "END");
        if (entries.empty())
            throw ParseError{line, "accelerator table has no entries"};
        return entries;
    }

    Accelerator AcceleratorEntry() {
        // Kept aside and interpreted only after the options are read, because the same key means
        // different things with and without VIRTKEY.
        Token event = tok_;
        if (event.kind != Tok::String && event.kind != Tok::Number && event.kind != Tok::Ident)
            throw ParseError{event.line, "expected a key (\"c\", \"^C\", a number or a VK_ "
                                         "name), found " +
                                             std::string(Describe(event)) + Quoted(event)};
        Advance();
        Take(Tok::Comma, "',' and the command id");
        Accelerator a;
        a.id = CommandId();
        // ASCII has no flag bit of its own; it is the absence of VIRTKEY. It therefore passes
        // through the chain below with flag 0 and needs this variable to detect a repeat or a
        // clash with VIRTKEY.
        bool ascii = false;
        while (tok_.kind == Tok::Comma) {
            Advance();
            Token opt = Take(Tok::Ident, "an accelerator option (VIRTKEY, ASCII, NOINVERT, ALT, "
                                         "SHIFT, CONTROL)");
            std::string up = Upper(opt.text);
            uint16_t flag = 0;
            if (up == "VIRTKEY")
                flag = kAccelVirtKey;
            else if (up == "NOINVERT")
                flag = kAccelNoInvert;
            else if (up == "SHIFT")
                flag = kAccelShift;
            else if (up == "CONTROL")
                flag = kAccelControl;
            else if (up == "ALT")
                flag = kAccelAlt;
            else if (up != "ASCII")
                throw ParseError{opt.line, "unknown accelerator option '" + opt.text + "'"};
            if ((flag == 0 && ascii) || (flag != 0 && (a.flags & flag)))
                throw ParseError{opt.line, "accelerator option " + up + " given twice"};
            if (flag == 0)
                ascii = true;
            a.flags |= flag;
        }
        bool virt = a.flags & kAccelVirtKey;
        if (virt && ascii)
            throw ParseError{event.line, "an accelerator cannot be both VIRTKEY and ASCII"};
        // ALT is left out of this test, so it may be combined with a character key.
        if (!virt && (a.flags & (kAccelShift | kAccelControl)))
            throw ParseError{event.line, "SHIFT and CONTROL apply only to VIRTKEY accelerators"};

        if (event.kind == Tok::Ident) {
            std::string up = Upper(event.text);
            std::optional<uint16_t> vk = VirtualKey(up);
            if (!vk)
                throw ParseError{event.line, "unknown key name '" + event.text +
                                                 "' (symbolic names need #define, which is not "
                                                 "supported)"};
            if (!virt)
                throw ParseError{event.line, up + " needs the VIRTKEY option"};
            a.key = *vk;
        } else if (event.kind == Tok::Number) {
            // A bare number is the code itself: 5 means code 5, whereas "5" in quotes means the
            // character with code 0x35.
            if (event.value == 0 || event.value > (virt ? 0xFEu : 0xFFFFu))
                throw ParseError{event.line,
                                 "key code " + std::to_string(event.value) + " is out of range"};
            a.key = static_cast<uint16_t>(event.value);
        } else {
            const std::string& s = event.text;
            unsigned char c0 = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
            // Control keys map to 1 to 26 in either letter case: "^C" and "^c" both give 'C' - 'A'
            // + 1 = 3. A lone "^" has size 1 and is taken as an ordinary character below.
            if (s.size() == 2 && c0 == '^') {
                unsigned char c =
                    static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(s[1])));
                if (virt)
                    throw ParseError{event.line, "a \"^\" control key cannot be VIRTKEY"};
                if (c < 'A' || c > 'Z')
                    throw ParseError{event.line,
                                     "\"^" + s.substr(1) + "\": a control key must be a letter"};
                a.key = static_cast<uint16_t>(c - 'A' + 1);
            } else if (s.size() == 1 && c0 >= 0x20 && c0 < 0x7F) {
                if (virt) {
                    if (!std::isalnum(c0))
                        throw ParseError{event.line, "\"" + s +
                                                         "\" is not a letter or digit, so it "
                                                         "has no VIRTKEY code"};
                    // Virtual key codes of letters and digits equal their upper-case ASCII codes,
                    // so "a" gives 0x41 with VIRTKEY. Without it the letter case is kept and "a"
                    // stays 0x61.
                    a.key = static_cast<uint16_t>(std::toupper(c0));
                } else {
                    a.key = c0;
                }
            } else {
                throw ParseError{event.line, "key \"" + s +
                                                 "\" must be one printable character or ^ and a "
                                                 "letter"};
            }
        }
        return a;
    }

  public:
    // The reference is valid only as long as the parser lives, so ParseScript copies the list.
    const std::vector<SymbolicId>& Ids() const { return ids_; }

  private:
    // #define NAME NUMBER: a command id by name, usable where a command id is
    // expected after this line.
    void Define() {
        const int line = tok_.line;
        Advance();
        Token name = Take(Tok::Ident, "a name after #define");
        const uint16_t value = Word("the number of " + name.text);
        // Names are compared exactly as written, so names that differ only in letter case are
        // distinct, unlike resource names. Repeating a name is an error even with the same number.
        for (const SymbolicId& id : ids_)
            if (id.name == name.text)
                throw ParseError{line, "#define " + name.text +
                                           " repeats a name (first defined "
                                           "on line " +
                                           std::to_string(id.line) + ")"};
        ids_.push_back({name.text, value, line});
    }

    // A command id: a number, or a name given by #define before.
    uint16_t CommandId() {
        // Whatever is not a name goes to Word, which either reads a 16-bit number or reports what
        // it found.
        if (tok_.kind != Tok::Ident)
            return Word("a command id");
        Token t = tok_;
        for (const SymbolicId& id : ids_) {
            if (id.name == t.text) {
                Advance();
                return id.value;
            }
        }
        throw ParseError{t.line, "'" + t.text + "' is not a command id named by #define"};
    }

    static constexpr int kMaxMenuDepth = 16;
    std::vector<SymbolicId> ids_;
    Lexer lex_;
    // The token read but not yet consumed.
    Token tok_;
    int depth_ = 0;
};

// Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
void PutWord(std::vector<uint8_t>& out, uint16_t w) {
    out.push_back(static_cast<uint8_t>(w & 0xFF));
    out.push_back(static_cast<uint8_t>(w >> 8));
}

// Writes UTF-16 with a closing zero word; an empty text is just that word. The text must be valid
// UTF-8, since decoding stops at the first bad sequence.
void PutText(std::vector<uint8_t>& out, const std::string& text) {
    std::vector<uint32_t> cps;
    DecodeUtf8(text, cps); // checked by the parser
    for (uint32_t cp : cps) {
        if (cp >= 0x10000) {
            // Code points above 0xFFFF take two words, a surrogate pair. U+1F600 leaves 0xF600
            // after the subtraction and becomes D83D DE00.
            cp -= 0x10000;
            PutWord(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
            PutWord(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            PutWord(out, static_cast<uint16_t>(cp));
        }
    }
    PutWord(out, 0);
}

// Writes one level of the tree, each popup followed directly by its children. A normal item is
// flags, id and text; a popup has no id word. A single item "A" with id 5 gives 80 00 05 00 41 00
// 00 00.
void PutItems(std::vector<uint8_t>& out, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& it = items[i];
        uint16_t flags = it.separator ? 0 : it.flags;
        // The reader has no item count, so the last item of every level carries the end flag.
        // After a popup's children have ended, the items of its own level go on.
        if (i + 1 == items.size())
            flags |= kMenuEnd;
        PutWord(out, flags);
        if (!(flags & kMenuPopup))
            PutWord(out, it.separator ? 0 : it.id);
        PutText(out, it.separator ? std::string() : it.text);
        if (flags & kMenuPopup)
            PutItems(out, it.children);
    }
}

} // namespace

const char* KindName(ResourceKind kind) {
    switch (kind) {
    case ResourceKind::Bitmap:
        return "BITMAP";
    case ResourceKind::Icon:
        return "ICON";
    case ResourceKind::Menu:
        return "MENU";
    case ResourceKind::Accelerators:
        return "ACCELERATORS";
    }
    return "?";
}

bool ParseScript(std::string_view text, const std::string& source, std::vector<ScriptResource>& out,
                 std::string& error, std::vector<SymbolicId>* ids) {
    out.clear();
    if (ids != nullptr)
        ids->clear();
    try {
        // Has to stand inside the try block, because the constructor already reads a token and can
        // throw.
        Parser parser(text);
        out = parser.Script();
        if (ids != nullptr)
            *ids = parser.Ids();
        // A script with nothing but #define lines also fails here, at which point the ids have
        // already been handed over.
        if (out.empty()) {
            error = source + ": the script defines no resources";
            return false;
        }
        return true;
    } catch (const ParseError& e) {
        error = source + ":" + std::to_string(e.line) + ": " + e.message;
        out.clear();
        return false;
    }
}

std::vector<uint8_t> MenuTemplate(const std::vector<MenuItem>& items) {
    std::vector<uint8_t> out;
    PutWord(out, 0); // version
    PutWord(out, 0); // offset of the items after the header
    PutItems(out, items);
    return out;
}

std::vector<uint8_t> AcceleratorTable(const std::vector<Accelerator>& entries) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Accelerator& a = entries[i];
        // The end mark is added here from the entry's position, as no option in a script can set
        // it. If "VK_F1, 40005, VIRTKEY, NOINVERT" comes last, its flags are 0x83 and its bytes 83
        // 00 70 00 45 9C 00 00.
        PutWord(out, static_cast<uint16_t>(a.flags | (i + 1 == entries.size() ? kAccelLast : 0)));
        PutWord(out, a.key);
        PutWord(out, a.id);
        // Padding that brings the three words of an entry to the fixed size of 8 bytes.
        PutWord(out, 0);
    }
    return out;
}

} // namespace rescomp
