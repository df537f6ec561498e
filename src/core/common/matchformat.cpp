#include "common/matchformat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself,
// moved out of the Unicode range so it never equals a real character.
std::u32string DecodeUtf8(std::string_view text)
{
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<uint8_t>(text[i]);
        int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x06 ? 1 : (byte >> 4) == 0x0E ? 2
                  : (byte >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 0 ? byte : extra == 1 ? (byte & 0x1F) : extra == 2 ? (byte & 0x0F)
                    : (byte & 0x07);
        bool valid = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            auto next = static_cast<uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(0x110000 + byte);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

struct Range {
    char32_t first;
    char32_t last;
};

struct Token {
    enum Kind { Literal, AnyOne, AnyRun, Set } kind = Literal;
    char32_t ch = 0;           // Literal
    bool negated = false;      // Set
    std::vector<Range> ranges; // Set
};

// Parses a bracket expression starting after its "["; false when it has no closing "]".
bool ParseSet(const std::u32string& p, size_t& i, Token& token)
{
    token.kind = Token::Set;
    if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
        token.negated = true;
        ++i;
    }
    bool first = true;
    while (i < p.size()) {
        if (p[i] == U']' && !first) {
            ++i;
            return true;
        }
        first = false;
        char32_t low = p[i];
        if (low == U'\\' && i + 1 < p.size())
            low = p[++i];
        ++i;
        char32_t high = low;
        // "a-z" is a range unless the "-" stands right before the closing "]".
        if (i + 1 < p.size() && p[i] == U'-' && p[i + 1] != U']') {
            i += 1;
            high = p[i];
            if (high == U'\\' && i + 1 < p.size())
                high = p[++i];
            ++i;
        }
        token.ranges.push_back({low, high});
    }
    return false;
}

// Splits the pattern into tokens, joining runs of "*"; false for a set without its "]".
bool Tokenize(const std::u32string& p, std::vector<Token>& tokens)
{
    for (size_t i = 0; i < p.size();) {
        Token token;
        token.kind = Token::Literal;
        char32_t c = p[i++];
        if (c == U'*') {
            if (!tokens.empty() && tokens.back().kind == Token::AnyRun)
                continue;
            token.kind = Token::AnyRun;
        } else if (c == U'?') {
            token.kind = Token::AnyOne;
        } else if (c == U'[') {
            if (!ParseSet(p, i, token))
                return false;
        } else if (c == U'\\' && i < p.size()) {
            token.ch = p[i++];
        } else {
            token.ch = c;
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

bool SetContains(const Token& set, char32_t c)
{
    bool inside = false;
    for (const Range& r : set.ranges)
        if (c >= r.first && c <= r.last)
            inside = true;
    return inside != set.negated;
}

// Whether a single-character token matches c; a leading "." needs a literal.
bool MatchesOne(const Token& token, char32_t c, bool leadingPeriod)
{
    switch (token.kind) {
    case Token::Literal:
        return token.ch == c;
    case Token::AnyOne:
        return !leadingPeriod;
    case Token::Set:
        return !leadingPeriod && SetContains(token, c);
    case Token::AnyRun:
        break;
    }
    return false;
}

} // namespace

bool MatchFormat(std::string_view value, std::string_view pattern)
{
    if (value.empty())
        return true;
    std::u32string v = DecodeUtf8(value);
    std::vector<Token> tokens;
    if (!Tokenize(DecodeUtf8(pattern), tokens))
        return false;

    const size_t none = static_cast<size_t>(-1);
    size_t ti = 0, vi = 0;
    size_t starToken = none, starValue = 0;
    const bool periodFirst = v[0] == U'.';
    while (vi < v.size()) {
        if (ti < tokens.size() && tokens[ti].kind == Token::AnyRun) {
            starToken = ti++;
            starValue = vi;
        } else if (ti < tokens.size() && MatchesOne(tokens[ti], v[vi], vi == 0 && periodFirst)) {
            ++ti;
            ++vi;
        } else if (starToken != none && !(starValue == 0 && periodFirst)) {
            // Let the last "*" take one more character and try again after it.
            ti = starToken + 1;
            vi = ++starValue;
        } else {
            return false;
        }
    }
    while (ti < tokens.size() && tokens[ti].kind == Token::AnyRun)
        ++ti;
    return ti == tokens.size();
}
