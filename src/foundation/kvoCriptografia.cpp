#include "foundation/kvoCriptografia.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Two pairs of alphabets: a character of one alphabet stands for the character at the same
// position of the other alphabet of its pair. The pairs cover printable ASCII and most
// Latin-1 letters; the last character of the second pair's longer alphabet has no
// counterpart and is dropped.
constexpr std::u32string_view kFirstPairA = U"SALHRIQBPTG;9MZ8=U NW1725OVE0D4KFC63XJY";
constexpr std::u32string_view kFirstPairB = U"u+zrwh#.idx,(e%)of!cvlpmg$/bq&s-a*jktyn";
constexpr std::u32string_view kSecondPairA = U"âøéþ<Úáõ]?'åÉÍæñÐ[ÑÓÅ^ÔÂÝÃ|ÀØÁòãöîÎû";
constexpr std::u32string_view kSecondPairB = U"Ûù`ðí\\ýó>ß\"úÈ_üÜ{àôÆÊÒÄê:~ÞÇç@è}ÖäÕÙÿ";
// Letters rare in Extras texts, all distinct, so that the inserted marker is the first
// occurrence of itself in a text that did not hold all of its letters.
constexpr std::u32string_view kMarker = U"ÆØÅÐÞßæøåðþÝýÑñÎîÛû";

static_assert(kFirstPairA.size() == 39 && kFirstPairB.size() == 39);
static_assert(kSecondPairA.size() == 36 && kSecondPairB.size() == 37);
static_assert(kMarker.size() == 19);

constexpr bool AllDistinct(std::initializer_list<std::u32string_view> parts) {
    std::u32string_view seen[8]{};
    size_t count = 0;
    for (std::u32string_view part : parts) {
        for (size_t i = 0; i < part.size(); ++i) {
            for (size_t p = 0; p < count; ++p)
                if (seen[p].find(part[i]) != std::u32string_view::npos) return false;
            if (part.substr(i + 1).find(part[i]) != std::u32string_view::npos) return false;
        }
        seen[count++] = part;
    }
    return true;
}
// Disjoint alphabets make the substitution its own inverse.
static_assert(AllDistinct({kFirstPairA, kFirstPairB, kSecondPairA, kSecondPairB}));
static_assert(AllDistinct({kMarker}));

using TSubstitution = std::unordered_map<char32_t, char32_t>;

void AddPair(TSubstitution& map, std::u32string_view from, std::u32string_view to) {
    for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
        map.emplace(from[i], to[i]);
        map.emplace(to[i], from[i]);
    }
}

const TSubstitution& Substitution() {
    static const TSubstitution map = [] {
        TSubstitution m;
        AddPair(m, kFirstPairA, kFirstPairB);
        AddPair(m, kSecondPairA, kSecondPairB);
        return m;
    }();
    return map;
}

std::u32string Substitute(std::u32string_view text) {
    const TSubstitution& map = Substitution();
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        auto found = map.find(c);
        if (found != map.end()) out.push_back(found->second);
    }
    return out;
}

bool HoldsMarkerLetters(std::u32string_view text) {
    return std::all_of(kMarker.begin(), kMarker.end(), [&](char32_t c) {
        return text.find(c) != std::u32string_view::npos;
    });
}

// Half the length rounded to the nearest integer, halves to even.
size_t Middle(size_t length) {
    size_t half = length / 2;
    if (length % 2 == 1 && half % 2 == 1) ++half;
    return half;
}

// Stands in for a blank while an Extras text is split, as GetExtraParam does, so that the
// masking sees the same entries as the reader.
constexpr std::string_view kBlankStandIn = "\xC3\xBF";  // U+00FF

constexpr std::string_view kSecretNameParts[] = {"senha", "password", "pass",  "token", "secret",
                                                 "chave", "pin",      "login", "auth"};

bool IsSecretName(std::string_view name) {
    return std::any_of(std::begin(kSecretNameParts), std::end(kSecretNameParts),
                       [&](std::string_view part) { return rtl::ContainsText(name, part); });
}

}  // namespace

bool TkvoCriptografia::IsEncrypted(std::string_view aValue) {
    return HoldsMarkerLetters(Substitute(rtl::ToCodePoints(aValue)));
}

std::string TkvoCriptografia::Encrypt(std::string_view aValue) {
    if (rtl::Trim(aValue).empty() || IsEncrypted(aValue)) return std::string(aValue);
    std::u32string text = rtl::ToCodePoints(aValue);
    text.insert(Middle(text.size()), kMarker);
    return rtl::FromCodePoints(Substitute(text));
}

std::string TkvoCriptografia::Decrypt(std::string_view aValue) {
    if (rtl::Trim(aValue).empty() || !IsEncrypted(aValue)) return std::string(aValue);
    std::u32string text = Substitute(rtl::ToCodePoints(aValue));
    size_t at = text.find(kMarker);
    if (at != std::u32string::npos) text.erase(at, kMarker.size());
    return rtl::FromCodePoints(text);
}

std::string MaskExtrasSecrets(std::string_view aExtras) {
    rtl::TStringList entries;
    entries.Delimiter = ';';
    entries.QuoteChar = '"';
    entries.StrictDelimiter = false;
    entries.SetDelimitedText(rtl::StringReplace(aExtras, " ", kBlankStandIn, rtl::rfReplaceAll));
    for (int i = 0; i < entries.Count(); ++i) {
        if (entries[i].find('=') != std::string::npos && IsSecretName(entries.Names(i)))
            entries.SetValueFromIndex(i, "***");
    }
    return rtl::StringReplace(entries.DelimitedText(), kBlankStandIn, " ", rtl::rfReplaceAll);
}

}  // namespace kvo
