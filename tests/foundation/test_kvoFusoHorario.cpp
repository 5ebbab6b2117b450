// The municipalities' time zones and the offsets of their date-times.
#include "foundation/kvoFusoHorario.h"

#include <gtest/gtest.h>

#include <chrono>

#include "foundation/kvoNFSeException.h"

namespace kvo {
namespace {

using namespace std::chrono;

// 2024-05-10 12:30:00 UTC.
const system_clock::time_point kInstante = sys_days{year{2024} / 5 / 10} + hours(12) + minutes(30);

// A code that is not in the list gives an empty string, not an exception or a default zone.
TEST(FusoHorario, TheListGivesEachMunicipalitysZone) {
    EXPECT_EQ(FusoHorarioMunicipio("3550308"), "America/Sao_Paulo");
    EXPECT_EQ(FusoHorarioMunicipio("1200401"), "America/Rio_Branco");
    EXPECT_EQ(FusoHorarioMunicipio("2605459"), "America/Noronha");
    // The dots are ignored: this finds the same entry as 1100205, whose offset is checked further
    // down as -04:00.
    EXPECT_EQ(FusoHorarioMunicipio("1.100.205"), "America/Porto_Velho");
    EXPECT_EQ(FusoHorarioMunicipio("9999999"), "");
    // This is 3550308 with one more digit, so a lookup that matched on the leading seven digits
    // would wrongly answer America/Sao_Paulo.
    EXPECT_EQ(FusoHorarioMunicipio("35503080"), "");
    EXPECT_EQ(FusoHorarioMunicipio(""), "");
}

// No instant is passed, so a zone has one offset whatever the date. A zone the table does not hold
// gives an empty string.
TEST(FusoHorario, ZonesKeepTheirStandardOffset) {
    EXPECT_EQ(OffsetFusoHorario("America/Sao_Paulo"), "-03:00");
    EXPECT_EQ(OffsetFusoHorario("America/Manaus"), "-04:00");
    EXPECT_EQ(OffsetFusoHorario("America/Rio_Branco"), "-05:00");
    EXPECT_EQ(OffsetFusoHorario("America/Noronha"), "-02:00");
    EXPECT_EQ(OffsetFusoHorario("Europe/Lisbon"), "");
    // Every zone of the list is known to the table.
    for (std::size_t i = 0; i < detail::kFusosMunicipiosCount; ++i)
        EXPECT_NE(OffsetFusoHorario(detail::kFusosMunicipios[i]), "") << detail::kFusosMunicipios[i];
}

TEST(FusoHorario, MunicipalityOffsetWithTheHostsOverride) {
    EXPECT_EQ(OffsetMunicipio("3550308", kInstante), "-03:00");
    EXPECT_EQ(OffsetMunicipio("1100205", kInstante), "-04:00");
    EXPECT_EQ(OffsetMunicipio("1200401", kInstante), "-05:00");
    EXPECT_EQ(OffsetMunicipio("2605459", kInstante), "-02:00");
    // An empty code has no zone, yet the offset still comes out as -03:00 and not empty.
    EXPECT_EQ(OffsetMunicipio("", kInstante), "-03:00");
    // The third argument wins over the municipality's own -05:00.
    EXPECT_EQ(OffsetMunicipio("1200401", kInstante, "-04:00"), "-04:00");
    // A malformed override throws; it does not fall back to the zone's offset.
    EXPECT_THROW(OffsetMunicipio("1200401", kInstante, "-3"), EkvoNFSeException);
    EXPECT_THROW(OffsetMunicipio("1200401", kInstante, "%s:00"), EkvoNFSeException);
}

TEST(FusoHorario, DateTimesCarryTheLocalTimeAndOffset) {
    // 12:30 UTC less three hours is 09:30, and the suffix names the offset that was applied.
    EXPECT_EQ(DataHoraMunicipio("3550308", kInstante), "2024-05-10T09:30:00-03:00");
    EXPECT_EQ(DataHoraMunicipio("1200401", kInstante), "2024-05-10T07:30:00-05:00");
    EXPECT_EQ(DataHoraMunicipio("2605459", kInstante), "2024-05-10T10:30:00-02:00");
    // Crossing midnight backwards.
    EXPECT_EQ(DataHoraComOffset(sys_days{year{2024} / 3 / 1} + hours(2), "-04:00"), "2024-02-29T22:00:00-04:00");
    // A zero offset is written as +00:00, not as Z.
    EXPECT_EQ(DataHoraComOffset(kInstante, "+00:00"), "2024-05-10T12:30:00+00:00");
    // Hours are accepted at 14 and refused at 15, minutes are refused at 60, and the sign is
    // required.
    EXPECT_TRUE(OffsetValido("+14:00"));
    EXPECT_FALSE(OffsetValido("-15:00"));
    EXPECT_FALSE(OffsetValido("-03:60"));
    EXPECT_FALSE(OffsetValido("03:00"));
}

}  // namespace
}  // namespace kvo
