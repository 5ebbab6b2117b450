/*
 * Turns a municipality code into a zone name, the zone into a fixed UTC offset, and an instant
 * plus that offset into local date-time text. DataHoraMunicipio runs the whole chain:
 * OffsetMunicipio picks the offset, the host's own first, and DataHoraComOffset shifts the instant
 * and prints it. Both table lookups answer with an empty string when they find nothing, which
 * OffsetMunicipio turns into the Brasília default.
 */
#include "foundation/kvoFusoHorario.h"

#include <algorithm>
#include <cstdio>

#include "foundation/kvoNFSeException.h"

namespace kvo {

namespace {

struct TkvoOffsetZona {
    std::string_view Zona;
    std::string_view Offset;
};

// The standard offsets of the Brazilian zones of the IANA database.
constexpr TkvoOffsetZona kOffsetsZonas[] = {
    {"America/Noronha", "-02:00"},
    {"America/Sao_Paulo", "-03:00"},    {"America/Bahia", "-03:00"},    {"America/Fortaleza", "-03:00"},
    {"America/Recife", "-03:00"},       {"America/Maceio", "-03:00"},   {"America/Belem", "-03:00"},
    {"America/Araguaina", "-03:00"},    {"America/Santarem", "-03:00"},
    {"America/Manaus", "-04:00"},       {"America/Porto_Velho", "-04:00"}, {"America/Boa_Vista", "-04:00"},
    {"America/Cuiaba", "-04:00"},       {"America/Campo_Grande", "-04:00"},
    {"America/Rio_Branco", "-05:00"},   {"America/Eirunepe", "-05:00"},
};

bool Digito(char c) { return c >= '0' && c <= '9'; }

// Minutes east of UTC of a valid offset.
int MinutosOffset(std::string_view aOffset) {
    // Reads fixed positions unchecked, so the text must have passed OffsetValido first: "-03:30"
    // gives 3 * 60 + 30 = 210, returned as -210.
    const int horas = (aOffset[1] - '0') * 10 + (aOffset[2] - '0');
    const int minutos = (aOffset[4] - '0') * 10 + (aOffset[5] - '0');
    const int total = horas * 60 + minutos;
    return aOffset[0] == '-' ? -total : total;
}

}  // namespace

std::string FusoHorarioMunicipio(std::string_view aCodIBGE) {
    long codigo = 0;
    int digitos = 0;
    for (const char c : aCodIBGE) {
        if (!Digito(c)) continue;
        // Stopping at the eighth digit also keeps codigo small, so a long input cannot overflow
        // it.
        if (++digitos > 7) return {};
        codigo = codigo * 10 + (c - '0');
    }
    if (digitos != 7) return {};
    const detail::TkvoFusoMunicipio* inicio = detail::kMunicipiosFuso;
    const detail::TkvoFusoMunicipio* fim = inicio + detail::kMunicipiosFusoCount;
    // The binary search needs kMunicipiosFuso sorted by ascending CodIBGE. It yields the first
    // entry not below the code, so equality is still tested afterwards.
    const auto it = std::lower_bound(inicio, fim, codigo,
                                     [](const detail::TkvoFusoMunicipio& m, long c) { return m.CodIBGE < c; });
    if (it == fim || it->CodIBGE != codigo || it->Fuso >= detail::kFusosMunicipiosCount) return {};
    return detail::kFusosMunicipios[it->Fuso];
}

std::string OffsetFusoHorario(std::string_view aZona) {
    for (const TkvoOffsetZona& z : kOffsetsZonas)
        if (z.Zona == aZona) return std::string(z.Offset);
    return {};
}

bool OffsetValido(std::string_view aOffset) {
    if (aOffset.size() != 6 || (aOffset[0] != '+' && aOffset[0] != '-') || aOffset[3] != ':') return false;
    for (const size_t i : {1u, 2u, 4u, 5u})
        if (!Digito(aOffset[i])) return false;
    const int horas = (aOffset[1] - '0') * 10 + (aOffset[2] - '0');
    const int minutos = (aOffset[4] - '0') * 10 + (aOffset[5] - '0');
    // The limits are tested separately: "+14:59" passes, "+15:00" does not.
    return horas <= 14 && minutos <= 59;
}

std::string OffsetMunicipio(std::string_view aCodIBGE, std::chrono::system_clock::time_point /*aInstante*/,
                            std::string_view aOffsetHost) {
    if (!aOffsetHost.empty()) {
        if (!OffsetValido(aOffsetHost))
            throw EkvoNFSeException("Fuso horário inválido: \"%s\". Informe no formato -03:00.",
                                    {std::string(aOffsetHost)});
        return std::string(aOffsetHost);
    }
    // An unknown code gives an empty zone, which matches no row, so both kinds of miss arrive here
    // as one empty offset.
    const std::string offset = OffsetFusoHorario(FusoHorarioMunicipio(aCodIBGE));
    return offset.empty() ? kOffsetBrasilia : offset;
}

std::string DataHoraComOffset(std::chrono::system_clock::time_point aInstante, std::string_view aOffset) {
    using namespace std::chrono;
    if (!OffsetValido(aOffset))
        throw EkvoNFSeException("Fuso horário inválido: \"%s\". Informe no formato -03:00.",
                                {std::string(aOffset)});
    // The shift comes before the day is split off, so the date can change: 01:30 UTC at -03:00 is
    // 22:30 of the previous day. floor rounds down even before 1970, which keeps the time of day
    // from going negative.
    const auto local = floor<seconds>(aInstante) + minutes(MinutosOffset(aOffset));
    const auto dia = floor<days>(local);
    const year_month_day data{dia};
    const hh_mm_ss<seconds> hora{local - dia};
    char texto[32];
    std::snprintf(texto, sizeof texto, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(data.year()),
                  static_cast<unsigned>(data.month()), static_cast<unsigned>(data.day()),
                  static_cast<int>(hora.hours().count()), static_cast<int>(hora.minutes().count()),
                  static_cast<int>(hora.seconds().count()));
    return std::string(texto) + std::string(aOffset);
}

std::string DataHoraMunicipio(std::string_view aCodIBGE, std::chrono::system_clock::time_point aInstante,
                              std::string_view aOffsetHost) {
    return DataHoraComOffset(aInstante, OffsetMunicipio(aCodIBGE, aInstante, aOffsetHost));
}

}  // namespace kvo
