// The shell's command-line options: StripShellOptions makes the application's
// command line without them, ApplyCommandLine acts on them.
//
// A token is a run of characters between blanks and hyphens. A double-quoted
// span with a closing quote keeps blanks and hyphens inside one token, so a
// quoted capture directory is taken whole; a quote without a partner is an
// ordinary character.
#include "display/display.h"
#include "platform/win32/win32.h"
#include "shell/shell.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const EXACT_OPTIONS[] = {"AUTOKILL",      "FULLSCREEN", "SECONDARY",
                                     "NOMEMORYCHECK", "RGBDEVICE",  "REFDEVICE"};

struct ValueOption {
    const char* name;
    const char* removal;
};

// The options whose value is a number.
const char* const NUMBER_OPTIONS[] = {"BUFFER=", "DEPTH=",   "STENCIL=",       "WIDTH=",  "HEIGHT=",
                                      "BPP=",    "CAPTURE=", "AUTOKILL_TIME=", "SETTING="};

const ValueOption REMOVED_VALUE_OPTIONS[] = {
    {"WIDTH=", "-WIDTH=%s"},
    {"HEIGHT=", "-HEIGHT=%s"},
    {"BPP=", "-BPP=%s"},
    {"CAPTURE=", "-CAPTURE=%s"},
    {"CAPTURE_DIR=", "-CAPTURE_DIR=%s"},
    {"AUTOKILL_TIME=", "-AUTOKILL_TIME=%s"},
    {"SETTING=", "-SETTING=%s"},
};

// Largest window side the command line may ask for; keeps window arithmetic
// far from overflow.
constexpr int MAX_COMMAND_LINE_WINDOW_SIDE = 32767;
// Longest capture directory that fits CaptureDirectory with its separator.
constexpr size_t MAX_CAPTURE_DIRECTORY = sizeof(ShellState::CaptureDirectory) - 2;

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '-';
}

// Walks the tokens of a command line without changing it.
class Tokens {
  public:
    explicit Tokens(const char* text) : text_(text) {}

    // Copies the next token into token (at most size - 1 characters) and
    // returns false when there is none.
    bool Next(char* token, size_t size) {
        while (text_[position_] != '\0' && IsSeparator(text_[position_]))
            ++position_;
        if (text_[position_] == '\0')
            return false;
        size_t length = 0;
        while (text_[position_] != '\0' && !IsSeparator(text_[position_])) {
            if (text_[position_] == '"') {
                const char* closing = std::strchr(text_ + position_ + 1, '"');
                if (closing != nullptr) {
                    size_t end = static_cast<size_t>(closing - text_) + 1;
                    while (position_ < end) {
                        if (length + 1 < size)
                            token[length++] = text_[position_];
                        ++position_;
                    }
                    continue;
                }
            }
            if (length + 1 < size)
                token[length++] = text_[position_];
            ++position_;
        }
        token[length] = '\0';
        return true;
    }

  private:
    const char* text_;
    size_t position_ = 0;
};

void ToUpper(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

// Reads the leading decimal digits of text. Returns false when there is no
// digit; values beyond INT_MAX saturate.
bool ReadNumber(const char* text, int* value) {
    if (*text < '0' || *text > '9')
        return false;
    long long result = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        result = result * 10 + (*text - '0');
        if (result > INT_MAX)
            result = INT_MAX;
    }
    *value = static_cast<int>(result);
    return true;
}

// The value of an option found in token: the text at the option name's
// length counted from the token's first character, or null when the token
// does not contain the option.
const char* OptionValue(const char* token, const char* name) {
    if (std::strstr(token, name) == nullptr)
        return nullptr;
    return token + std::strlen(name);
}

// The capture directory text of a CAPTURE_DIR= value: up to a blank or the
// end, or, when quoted, the text inside the quotes (to the token's end when
// no closing quote follows). Returns whether it was quoted.
bool CaptureDirectoryText(const char* value, char* out, size_t size) {
    bool quoted = value[0] == '"';
    const char* start = quoted ? value + 1 : value;
    size_t length = 0;
    for (const char* p = start; *p != '\0'; ++p) {
        if (quoted ? *p == '"' : (*p == ' ' || *p == '\t'))
            break;
        if (length + 1 < size)
            out[length] = *p;
        ++length;
    }
    out[length + 1 < size ? length : size - 1] = '\0';
    return quoted;
}

// Copies src into a buffer of COMMAND_LINE_SIZE bytes. A longer line is cut
// before its last token that does not fit whole, so that no option is split;
// `warn` says so on the debugger output (one of the two passes does).
void CopyCommandLine(char* destination, const char* source, bool warn) {
    size_t length = std::strlen(source);
    if (length < COMMAND_LINE_SIZE) {
        std::memcpy(destination, source, length + 1);
        return;
    }
    size_t cut = COMMAND_LINE_SIZE - 1;
    if (!IsSeparator(source[cut])) {
        while (cut > 0 && !IsSeparator(source[cut - 1]))
            --cut;
    }
    std::memcpy(destination, source, cut);
    destination[cut] = '\0';
    if (warn)
        OutputDebugStringA(
            "Corvane *WARNING* : Command line too long, the end of it is ignored.\n");
}

// A value option whose value has no digits leaves its target unchanged; that
// is said, so that a mistyped value (or a negative one, whose hyphen ends the
// token) is not silently dropped. Only for a token that begins with the
// option's name: elsewhere the value is not where the option's reader looks.
void WarnWithoutDigits(const char* original, const char* token, const char* name) {
    const size_t nameLength = std::strlen(name);
    if (std::strncmp(token, name, nameLength) != 0)
        return;
    const char* value = original + nameLength;
    if (*value >= '0' && *value <= '9')
        return;
    if (*value == '\0') {
        ShellLog("Corvane *WARNING* : Option %s has no value (a hyphen ends a value, so none "
                 "can be negative), it is ignored.\n",
                 name);
        return;
    }
    // The value as typed, cut and with anything unprintable shown as '?'.
    char shown[OPTION_VALUE_SIZE];
    size_t length = 0;
    for (; value[length] != '\0' && length + 1 < sizeof(shown); ++length) {
        const unsigned char c = static_cast<unsigned char>(value[length]);
        shown[length] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    shown[length] = '\0';
    ShellLog("Corvane *WARNING* : Option %s has the value \"%s%s\", which is not a number, it is "
             "ignored.\n",
             name, shown, value[length] != '\0' ? "..." : "");
}

} // namespace

void RemoveOption(char* text, const char* option) {
    if (text == nullptr || option == nullptr || option[0] == '\0')
        return;
    char* found = std::strstr(text, option);
    if (found == nullptr)
        return;
    size_t optionLength = std::strlen(option);
    char* after = found + optionLength;
    if (*after != '\0')
        ++after; // the character that follows the option goes with it
    std::memmove(found, after, std::strlen(after) + 1);
}

void StripShellOptions(const char* commandLine, char* applicationCommandLine) {
    if (applicationCommandLine == nullptr)
        return;
    if (commandLine == nullptr)
        commandLine = "";
    char work[COMMAND_LINE_SIZE];
    CopyCommandLine(work, commandLine, false);
    std::memcpy(applicationCommandLine, work, std::strlen(work) + 1);
    ToUpper(applicationCommandLine);

    Tokens tokens(work);
    char token[COMMAND_LINE_SIZE];
    char removal[COMMAND_LINE_SIZE + 32];
    while (tokens.Next(token, sizeof(token))) {
        ToUpper(token);
        for (const char* option : EXACT_OPTIONS) {
            if (std::strcmp(token, option) == 0) {
                std::snprintf(removal, sizeof(removal), "-%s", option);
                RemoveOption(applicationCommandLine, removal);
            }
        }
        for (const ValueOption& option : REMOVED_VALUE_OPTIONS) {
            const char* value = OptionValue(token, option.name);
            if (value == nullptr)
                continue;
            if (std::strcmp(option.name, "CAPTURE_DIR=") == 0) {
                char directory[COMMAND_LINE_SIZE];
                if (CaptureDirectoryText(value, directory, sizeof(directory)))
                    std::snprintf(removal, sizeof(removal), "-CAPTURE_DIR=%c%s%c", '"', directory,
                                  '"');
                else
                    std::snprintf(removal, sizeof(removal), "-CAPTURE_DIR=%s", directory);
            } else {
                std::snprintf(removal, sizeof(removal), option.removal, value);
            }
            RemoveOption(applicationCommandLine, removal);
        }
    }
}

void ApplyCommandLine(char* commandLine) {
    if (commandLine == nullptr)
        return;
    char work[COMMAND_LINE_SIZE];
    CopyCommandLine(work, commandLine, true);

    int width = 0;
    int height = 0;
    int depth = 0;

    Tokens tokens(work);
    char original[COMMAND_LINE_SIZE];
    char token[COMMAND_LINE_SIZE];
    while (tokens.Next(original, sizeof(original))) {
        std::memcpy(token, original, sizeof(token));
        ToUpper(token);
        int n = 0;
        const char* value = nullptr;
        for (const char* name : NUMBER_OPTIONS)
            WarnWithoutDigits(original, token, name);

        if (std::strcmp(token, "AUTOKILL") == 0)
            Shell.AutoKill = 1;
        if (std::strcmp(token, "FULLSCREEN") == 0)
            Shell.PreferenceFlags |= PREF_FULLSCREEN;
        if (std::strcmp(token, "SECONDARY") == 0)
            Shell.PreferenceFlags |= PREF_SECONDARY_DEVICE;
        if (std::strcmp(token, "NOMEMORYCHECK") == 0)
            Shell.PreferenceFlags |= PREF_NO_MEMORY_CHECK;
        if (std::strcmp(token, "RGBDEVICE") == 0) {
            Shell.PreferenceFlags |= PREF_RGB_DEVICE;
            Shell.PreferenceFlags &= ~PREF_REF_DEVICE;
        }
        if (std::strcmp(token, "REFDEVICE") == 0)
            Shell.PreferenceFlags |= PREF_REF_DEVICE;

        if ((value = OptionValue(token, "BUFFER=")) && ReadNumber(value, &n) && n >= 1 && n <= 3) {
            Shell.BufferingMode = n;
            Shell.PreferenceFlags &= PREF_BUFFER_OPTION_MASK;
        }
        if ((value = OptionValue(token, "DEPTH=")) && ReadNumber(value, &n) &&
            (n == 16 || n == 24 || n == 32))
            Shell.PreferredZDepth = n;
        if ((value = OptionValue(token, "STENCIL=")) && ReadNumber(value, &n) &&
            (n == 1 || n == 2 || n == 4 || n == 8))
            Shell.PreferredStencilDepth = n;

        if (std::strstr(token, "WIDTH=") || std::strstr(token, "HEIGHT=") ||
            std::strstr(token, "BPP=")) {
            if ((value = OptionValue(token, "BPP=")) && ReadNumber(value, &n))
                depth = (n == 16 || n == 24 || n == 32) ? n : 0;
            if ((value = OptionValue(token, "WIDTH=")) && ReadNumber(value, &n))
                width = n < MAX_COMMAND_LINE_WINDOW_SIDE ? n : MAX_COMMAND_LINE_WINDOW_SIDE;
            if ((value = OptionValue(token, "HEIGHT=")) && ReadNumber(value, &n))
                height = n < MAX_COMMAND_LINE_WINDOW_SIDE ? n : MAX_COMMAND_LINE_WINDOW_SIDE;
        }

        if ((value = OptionValue(token, "CAPTURE=")) && ReadNumber(value, &n))
            Shell.CaptureFrame = n;

        if (OptionValue(token, "CAPTURE_DIR=") != nullptr) {
            // The directory is kept as typed (file names are case-sensitive
            // here), so it is read from the original token.
            char directory[COMMAND_LINE_SIZE];
            CaptureDirectoryText(original + std::strlen("CAPTURE_DIR="), directory,
                                 sizeof(directory));
            size_t length = std::strlen(directory);
            if (length == 0) {
                Shell.CaptureDirectory[0] = '\0'; // the current directory
            } else if (length > MAX_CAPTURE_DIRECTORY) {
                OutputDebugStringA("Corvane *WARNING* : Capture directory is too long, it is "
                                   "ignored.\n");
            } else {
                std::memcpy(Shell.CaptureDirectory, directory, length);
                Shell.CaptureDirectory[length] = '/';
                Shell.CaptureDirectory[length + 1] = '\0';
            }
        }

        if ((value = OptionValue(token, "AUTOKILL_TIME=")) && ReadNumber(value, &n)) {
            Shell.AutoKill = 1;
            Shell.AutoKillFrames = n;
        }
        if ((value = OptionValue(token, "SETTING=")) && ReadNumber(value, &n))
            Shell.SettingValue = n;
    }

    if (Shell.PreferenceFlags & (PREF_FULLSCREEN | PREF_FORCE_FULLSCREEN)) {
        if (width != 0 && height != 0) {
            int index =
                FindDisplayMode(Shell.Driver, static_cast<DWORD>(width), static_cast<DWORD>(height),
                                static_cast<DWORD>(depth != 0 ? depth : 16));
            if (index != -1)
                Shell.DisplayMode = index;
        }
    } else {
        if (width != 0)
            Shell.WindowWidth = static_cast<unsigned>(width);
        if (height != 0)
            Shell.WindowHeight = static_cast<unsigned>(height);
        Shell.WindowSizeSet = 1;
    }
}

namespace {

// An option's value that holds blanks or hyphens is quoted, so that it stays
// one value: -capture_dir=/tmp/my-caps becomes -capture_dir="/tmp/my-caps".
std::string QuoteArgument(const std::string& argument) {
    size_t equals = argument.find('=');
    if (equals != std::string::npos) {
        std::string value = argument.substr(equals + 1);
        if (value.find_first_of(" \t-") != std::string::npos)
            return argument.substr(0, equals + 1) + '"' + value + '"';
        return argument;
    }
    if (argument.find_first_of(" \t") != std::string::npos)
        return '"' + argument + '"';
    return argument;
}

} // namespace

bool JoinArguments(int count, const char* const* arguments, std::string& commandLine,
                   std::string& error) {
    commandLine.clear();
    error.clear();
    for (int i = 0; i < count; ++i) {
        const std::string argument = arguments[i] != nullptr ? arguments[i] : "";
        // The tokenizer pairs double quotes across the whole line: a quote
        // inside an argument would join everything up to the next quote,
        // options of other arguments included, into one token.
        if (argument.find('"') != std::string::npos) {
            std::string shown;
            for (unsigned char c : argument.substr(0, 200))
                shown += c >= 0x20 && c != 0x7F ? static_cast<char>(c) : '?';
            error = "veldrane: the argument " + shown + (argument.size() > 200 ? "..." : "") +
                    " holds a double quote, which no argument may hold";
            commandLine.clear();
            return false;
        }
        if (!commandLine.empty())
            commandLine += ' ';
        commandLine += QuoteArgument(argument);
    }
    return true;
}
