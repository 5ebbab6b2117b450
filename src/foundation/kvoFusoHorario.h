// The time zone of a Brazilian municipality (IANA name, from the municipality list built into
// the library) and the UTC offset a date-time of that municipality carries ("-03:00").
// Brazil has had no daylight-saving time since 2019: each zone keeps its standard offset all
// year, so the offsets come from a fixed table and never from the process's TZ.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvo {

namespace detail {
// One municipality of the generated table: IBGE code and index into kFusosMunicipios.
struct TkvoFusoMunicipio {
    std::int32_t CodIBGE;
    std::uint8_t Fuso;
};
extern const char* const kFusosMunicipios[];
extern const std::size_t kFusosMunicipiosCount;
extern const TkvoFusoMunicipio kMunicipiosFuso[];
extern const std::size_t kMunicipiosFusoCount;
}  // namespace detail

// The offset used when neither the host nor the municipality gives one (Brasília time).
inline constexpr const char* kOffsetBrasilia = "-03:00";

// The IANA zone of the municipality with IBGE code aCodIBGE (only its digits count), or ""
// when the code is not in the table.
std::string FusoHorarioMunicipio(std::string_view aCodIBGE);

// The standard offset of a Brazilian IANA zone ("America/Manaus" gives "-04:00"), or "" for a
// zone the table does not know.
std::string OffsetFusoHorario(std::string_view aZona);

// True for an offset written "±hh:mm" with hh up to 14 and mm up to 59.
bool OffsetValido(std::string_view aOffset);

// The offset of a date-time of the municipality aCodIBGE at the UTC instant aInstante. A
// non-empty aOffsetHost (the host's setting) wins and must be valid, or EkvoNFSeException
// is raised; an unknown municipality or zone gives kOffsetBrasilia. Without daylight-saving
// time the instant does not change the answer; it is taken so callers say what they mean.
std::string OffsetMunicipio(std::string_view aCodIBGE, std::chrono::system_clock::time_point aInstante,
                            std::string_view aOffsetHost = {});

// aInstante as the local date-time of offset aOffset: "yyyy-mm-ddThh:nn:ss" followed by
// aOffset ("2024-05-10T09:30:00-03:00" for 12:30:00 UTC). aOffset must be valid.
std::string DataHoraComOffset(std::chrono::system_clock::time_point aInstante, std::string_view aOffset);

// DataHoraComOffset with OffsetMunicipio's offset.
std::string DataHoraMunicipio(std::string_view aCodIBGE, std::chrono::system_clock::time_point aInstante,
                              std::string_view aOffsetHost = {});

}  // namespace kvo
