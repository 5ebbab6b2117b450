// Usage telemetry against a fake telemetry service on loopback: weekly counter files, the
// batches of finished weeks and what stays in the folder when a post fails.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/kvoTelemetria.h"
#include "foundation/host_folder_fixture.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"

namespace kvo {
namespace {

using testing::CannedAnswer;
using testing::FakeMunicipality;
using testing::MessageOf;
using testing::TestPki;
using Json = nlohmann::ordered_json;

// EVP_DecodeBlock writes three bytes for each four characters and counts padding as zero bytes, so
// a buffer as long as the text is always large enough. "QQ==" comes back as three bytes, 'A' and
// two zeros, and the loop at the end cuts it to "A". That trimming suits JSON text, which never
// ends in a zero byte; binary data could lose real bytes.
std::string DecodeBase64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    // Malformed input gives -1. The expectation reports it without stopping, so the size is then
    // clamped to 0; cast to size_t, a -1 would ask for an enormous string.
    EXPECT_GE(size, 0) << text;
    out.resize(static_cast<size_t>(std::max(size, 0)));
    while (!out.empty() && out.back() == '\0') out.pop_back();  // padding
    return out;
}

// The number in the file name counts calendar weeks inside the month, so the first and last ones
// may be short. March 2025 starts on a Saturday: the 1st is week 1 alone, the 2nd to the 8th are
// week 2, and the 30th and 31st fall in week 6.
TEST(TkvoTelemetria, WeekOfTheMonthRunsFromSundayToSaturday) {
    struct Case {
        int year, month, day;
        const char* file;
    };
    const Case cases[] = {
        {2024, 3, 2, "2024-03-1.ini"},   // a month starting on a Friday: its first Saturday
        {2024, 3, 3, "2024-03-2.ini"},   // Sunday opens week 2
        {2024, 3, 9, "2024-03-2.ini"},   // the Saturday after it
        {2024, 3, 10, "2024-03-3.ini"},
        {2025, 3, 1, "2025-03-1.ini"},   // a month starting on a Saturday
        {2025, 3, 2, "2025-03-2.ini"},
        {2025, 3, 8, "2025-03-2.ini"},
        {2025, 3, 31, "2025-03-6.ini"},
        {2024, 9, 7, "2024-09-1.ini"},   // a month starting on a Sunday
        {2024, 9, 8, "2024-09-2.ini"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TkvoTelemetria::PeriodFileName(rtl::EncodeDate(c.year, c.month, c.day)), c.file)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

// A private host folder, a settable clock, and a recorder posting to a fake service that
// trusts the test CA.
class Telemetria : public testing::HostFolderTest {
protected:
    // The folder is passed with a backslash while the helpers below look under "Telemetria/", so
    // the recorder must treat the backslash as a separator and place the folder beneath the host
    // folder.
    static constexpr const char* kFolder = "Telemetria\\";

    // 5 March 2024 is a Tuesday in week 2, so a test that leaves the clock alone counts into
    // 2024-03-2.ini, and February files are finished weeks.
    void SetUp() override {
        HostFolderTest::SetUp();
        SetToday(2024, 3, 5);
        service_.Route("POST", TkvoTelemetria::kBatchPath, "", CannedAnswer::Success(""));
        // The endpoint ends in a slash, yet Batches() expects exactly "/v2/batch", so joining the
        // two must not double the slash.
        recorder_.SetEndpoint(service_.BaseUrl() + "/");
        recorder_.SetExtraCaFile(TestPki::Shared().CaPem());
        recorder_.SetTimeOutMs(10'000);
    }
    // The clock override is not held by the fixture object and would outlive it, so it is dropped
    // here before the next test runs.
    void TearDown() override {
        rtl::SetClockForTesting(nullptr);
        HostFolderTest::TearDown();
    }

    void SetToday(int year, int month, int day) {
        const rtl::TDateTime today = rtl::EncodeDateTime(year, month, day, 10, 30, 0, 0);
        // The date is captured by value because the clock is read long after this function has
        // returned.
        rtl::SetClockForTesting([today] { return today; });
    }
    void Record(const std::string& acao, const std::string& cnpjEM = "11222333000181") {
        recorder_.Evento(kFolder, "99888777000166", cnpjEM, "Trivela NFSe", "inst-42", acao,
                         "1.2.3");
    }
    std::string FilePath(const std::string& name) const { return root_ + "Telemetria/" + name; }
    std::vector<std::string> Files() const { return rtl::ListFiles(root_ + "Telemetria/"); }
    // A key that is not in the file reads as -1, which keeps "never counted" apart from any real
    // count.
    int Count(const std::string& name, const std::string& acao) const {
        return rtl::TMemIniFile(FilePath(name)).ReadInteger("DIAGNOSTIC", acao, -1);
    }
    // The JSON batches the service received, in order.
    std::vector<Json> Batches() const {
        // Bodies arrive as Base64 around JSON. Json here is the ordered variant, so a dump shows
        // the keys in the order the recorder wrote them.
        std::vector<Json> batches;
        for (const auto& request : service_.Requests()) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, "/v2/batch");
            batches.push_back(Json::parse(DecodeBase64(request.body)));
        }
        return batches;
    }

    FakeMunicipality service_;
    // Declared after the service, so it is destroyed first, while the service it posts to still
    // exists.
    TkvoTelemetria recorder_;
};

TEST_F(Telemetria, CountsAccumulateInTheWeeksFileBesideTheHostProgram) {
    Record("EnviarLoteRPS");
    Record("EnviarLoteRPS");
    Record("ConsultarLoteRPS");
    // An action name cannot break the file's lines.
    Record("Consultar=Lote\nRPS");
    // Both the equals sign and the line feed become underscores. Recording the name twice shows
    // that the second event finds the key the first one wrote: the count is 2, not two lines of 1.
    Record("Consultar=Lote\nRPS");
    EXPECT_EQ(Files(), std::vector<std::string>{"2024-03-2.ini"});
    EXPECT_EQ(Count("2024-03-2.ini", "EnviarLoteRPS"), 2);
    EXPECT_EQ(Count("2024-03-2.ini", "ConsultarLoteRPS"), 1);
    EXPECT_EQ(Count("2024-03-2.ini", "Consultar_Lote_RPS"), 2);
    EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(Telemetria, TheFirstEventOfAWeekPostsTheFinishedWeekAndStartsANewFile) {
    SetToday(2024, 3, 3);  // Sunday
    Record("EnviarLoteRPS");
    SetToday(2024, 3, 9);  // Saturday, same week
    Record("EnviarLoteRPS");
    Record("CancelarNFSe");
    EXPECT_TRUE(service_.Requests().empty());

    SetToday(2024, 3, 10);
    // The different issuer matters: the batch expected below carries 55444333000122, the issuer of
    // the event that triggers the post, although the counted events came from the default one.
    Record("ConsultarNFSe", "55444333000122");

    const std::vector<Json> batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    const Json expected = Json::parse(R"({"componente":"Trivela NFSe","instalacao":"inst-42",
        "versao":"1.2.3","cnpjSoftwareHouse":"99888777000166","cnpjEmitente":"55444333000122",
        "acoes":[{"descricao":"EnviarLoteRPS","total":2},{"descricao":"CancelarNFSe","total":1}]})");
    // Comparing the dumps also fixes the order of the keys and of the actions, which comparing
    // single values would not.
    EXPECT_EQ(batches[0].dump(), expected.dump());
    EXPECT_EQ(Files(), std::vector<std::string>{"2024-03-3.ini"});
    EXPECT_EQ(Count("2024-03-3.ini", "ConsultarNFSe"), 1);
}

TEST_F(Telemetria, AnEmptyOldFileIsDeletedWithoutARequest) {
    // The section is there but holds no key, so there is nothing to report and the file can go
    // without a post.
    Put("Telemetria/2024-02-4.ini", "[DIAGNOSTIC]\r\n");
    Record("EnviarLoteRPS");
    EXPECT_TRUE(service_.Requests().empty());
    EXPECT_EQ(Files(), std::vector<std::string>{"2024-03-2.ini"});
}

TEST_F(Telemetria, OldFilesAreReadAsTheyStandAndOtherIniFilesAreLeftAlone) {
    Put("Telemetria/2024-02-4.ini", "[DIAGNOSTIC]\r\nEnviarLoteRPS=3\r\nAção=abc\r\n");
    // This file has the same section as a counter file, so only its name, which has no year, month
    // and week, keeps it from being sent and deleted.
    Put("Telemetria/nfseLocais.ini", "[DIAGNOSTIC]\r\nX=1\r\n");
    Record("EnviarLoteRPS");

    const std::vector<Json> batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    // A numeric value goes out as a JSON number and anything else as a string, so the hand-made
    // "abc" is reported instead of being dropped or turned into 0.
    EXPECT_EQ(batches[0]["acoes"].dump(),
              R"([{"descricao":"EnviarLoteRPS","total":3},{"descricao":"Ação","total":"abc"}])");
    // Non-ASCII goes as \u escapes, the same text whatever charset the service assumes.
    EXPECT_EQ(DecodeBase64(service_.Requests()[0].body).find("Ação"), std::string::npos);
    EXPECT_EQ(Files(), (std::vector<std::string>{"2024-03-2.ini", "nfseLocais.ini"}));
}

TEST_F(Telemetria, AFailedPostKeepsThatFileAndTheLaterOnesAndDoesNotCount) {
    struct Case {
        const char* name;
        bool trustTestCa;
        CannedAnswer answer;
        // An HTTP 500 is one request the service saw. With an untrusted certificate the TLS
        // handshake fails first, so it sees none.
        size_t requests;  // the loop stops at the first failure
    };
    const Case cases[] = {
        {"HTTP error", true, CannedAnswer::Empty(500), 1},
        {"server not trusted", false, CannedAnswer::Success(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written again for each case, because the successful retry at the end of
        // the previous one deleted them.
        Put("Telemetria/2024-02-3.ini", "[DIAGNOSTIC]\r\nEnviarLoteRPS=1\r\n");
        Put("Telemetria/2024-02-4.ini", "[DIAGNOSTIC]\r\nCancelarNFSe=1\r\n");
        service_.ClearRequests();
        service_.Route("POST", TkvoTelemetria::kBatchPath, "", c.answer);
        recorder_.SetExtraCaFile(c.trustTestCa ? TestPki::Shared().CaPem() : "");

        // The error leaves Evento before the new event is counted, so the folder below still lacks
        // 2024-03-2.ini.
        EXPECT_THROW(Record("EnviarLoteRPS"), EBaltrixTransportError);
        EXPECT_EQ(service_.Requests().size(), c.requests);
        EXPECT_EQ(Files(), (std::vector<std::string>{"2024-02-3.ini", "2024-02-4.ini"}));

        service_.Route("POST", TkvoTelemetria::kBatchPath, "", CannedAnswer::Success(""));
        recorder_.SetExtraCaFile(TestPki::Shared().CaPem());
        service_.ClearRequests();
        // The retry sends both waiting weeks and then counts its own event. A count of 1 rather
        // than 2 proves that the failed call left nothing behind.
        Record("EnviarLoteRPS");
        EXPECT_EQ(Batches().size(), 2u);
        EXPECT_EQ(Files(), std::vector<std::string>{"2024-03-2.ini"});
        EXPECT_EQ(Count("2024-03-2.ini", "EnviarLoteRPS"), 1);
        // Without this the next case would find a current week's file in its folder listing, and
        // its final count would be 2.
        rtl::DeleteFile(FilePath("2024-03-2.ini"));
    }
}

TEST_F(Telemetria, WithoutAnEndpointNothingIsSentAndFinishedWeeksWait) {
    // An empty endpoint turns sending off but not counting: the old week stays for a later run and
    // the new event is still recorded.
    recorder_.SetEndpoint("");
    Put("Telemetria/2024-02-4.ini", "[DIAGNOSTIC]\r\nEnviarLoteRPS=1\r\n");
    Record("EnviarLoteRPS");
    EXPECT_TRUE(service_.Requests().empty());
    EXPECT_EQ(Files(), (std::vector<std::string>{"2024-02-4.ini", "2024-03-2.ini"}));
}

TEST_F(Telemetria, OnlyHttpsEndpointsAreAccepted) {
    // The message repeats the refused address without its user, password and query, so credentials
    // do not reach logs or screens through the exception.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] {
                  recorder_.SetEndpoint("http://user:pw@telemetria.example/x?k=1");
              }),
              "O endereço do serviço de telemetria deve usar HTTPS: "
              "http://telemetria.example/x");
    EXPECT_THROW(recorder_.SetEndpoint("https://"), EkvoNFSeException);
    // Both refused values, including the one with no host, leave the endpoint from SetUp in place.
    EXPECT_EQ(recorder_.Endpoint(), service_.BaseUrl() + "/");
}

TEST(TelemetriaInstance, IsOneRecorderUntilReleased) {
    const std::shared_ptr<TkvoTelemetria> first = TelemetriaInstance();
    EXPECT_EQ(TelemetriaInstance(), first);
    first->SetEndpoint("https://telemetria.example");
    ReleaseTelemetriaInstance();
    // The first recorder is still held here, so the new one cannot be given the same address and
    // the comparison below is meaningful.
    const std::shared_ptr<TkvoTelemetria> second = TelemetriaInstance();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Endpoint(), "");
    EXPECT_EQ(first->Endpoint(), "https://telemetria.example");  // its holder keeps it
    // The shared instance belongs to the process, so it is released again to keep this test's
    // recorder from reaching later ones.
    ReleaseTelemetriaInstance();
}

}  // namespace
}  // namespace kvo
