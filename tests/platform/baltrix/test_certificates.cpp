// PKCS#12 loading, the store folder standing for the certificate stores, and the certificate
// operations of the main object, against the test PKI.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <tuple>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/certificates.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "support/test_pki.h"

namespace kvo {
namespace {

using testing::TestPki;

// Exercises certificates at two levels: LoadPfxFile and LoadPfxBytes called directly, and a
// TkvoBaltrix object set up through Http() and asked to check, date or list them. Expected serials
// and dates come from the shared TestPki, and failures go through MessageOf, which turns the
// exception into text that is compared whole. Tests on StoreFolder get a fresh temporary folder
// holding two certificates with one subject and a file that is not PKCS#12, and UseStore points an
// object at that folder.
const TestPki& Pki() {
    return TestPki::Shared();
}

// Catches EBaltrixCertificateError alone, so an exception outside that type escapes and fails the
// test. An action that throws nothing yields "(no error)", which matches none of the expected
// messages.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EBaltrixCertificateError& e) {
        return e.what();
    }
    return "(no error)";
}

// struct tm counts years from 1900 and months from 0, so a tm_year of 130 and a tm_mon of 0 become
// 2030 and 1. The last field stays 0; ExpectSameSecond does not compare it.
rtl::DateParts LocalParts(std::chrono::sys_seconds t) {
    std::time_t seconds = t.time_since_epoch().count();
    std::tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            0};
}

// A TDateTime counts days as a floating-point number, so a whole second may be stored slightly low
// and decode as the one before. Adding 0.5/86400, half a second, turns 11:59:59.9999 into
// 12:00:00.4999, which decodes as 12:00:00.
void ExpectSameSecond(rtl::TDateTime actual, const rtl::DateParts& expected) {
    rtl::DateParts got = rtl::DecodeDateTime(actual + 0.5 / 86400);  // round to the second
    EXPECT_EQ(std::tie(got.year, got.month, got.day, got.hour, got.minute, got.second),
              std::tie(expected.year, expected.month, expected.day, expected.hour, expected.minute,
                       expected.second));
}

// A private folder that stands for a certificate store.
class StoreFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = rtl::MakePrivateTempDir("baltrix-store");
        // Sorted by file name: the valid certificate comes first; both have the same subject.
        Copy(Pki().ClientPfx(), "a_cliente.pfx");
        Copy(Pki().ExpiredPfx(), "b_vencido.PFX");
        // PEM text under a .pfx name: it cannot be loaded as PKCS#12, and searching or listing the
        // store must pass over it without failing.
        Copy(Pki().CaPem(), "c_nao_e_pfx.pfx");
    }
    void TearDown() override { rtl::RemoveTree(folder_); }

    void Copy(const std::string& from, const std::string& name) const {
        rtl::WriteFileBytes(rtl::JoinPath(folder_, name), rtl::ReadFileBytes(from));
    }
    std::string Path(const std::string& name) const { return rtl::JoinPath(folder_, name); }

    // Does not touch CertificatePath, so the certificate has to be found by name in the folder;
    // the listing test sets a path afterwards.
    void UseStore(TkvoBaltrix& baltrix, int kind, const std::string& name) const {
        baltrix.Http().CertificateKind = kind;
        baltrix.Http().CertificateName = name;
        baltrix.Http().CertificatePassword = Pki().PfxPassword();
        baltrix.Http().CertificateStoreFolder = folder_;
    }

    std::string folder_;
};

TEST(BaltrixCertificates, LoadsModernAndLegacyPfxFromFileOrMemory) {
    struct Case {
        const char* name;
        std::function<baltrix::CertificatePtr()> load;
    };
    const std::string& password = Pki().PfxPassword();
    const Case cases[] = {
        {"modern file", [&] { return baltrix::LoadPfxFile(Pki().ClientPfx(), password); }},
        {"legacy RC2-40 file", [&] { return baltrix::LoadPfxFile(Pki().LegacyPfx(), password); }},
        {"modern bytes", [&] { return baltrix::LoadPfxBytes(Pki().ClientPfxBytes(), password); }},
        {"legacy bytes", [&] { return baltrix::LoadPfxBytes(Pki().LegacyPfxBytes(), password); }},
    };
    // The four sources must give the same serial and expiry, so the legacy file has to hold the
    // same certificate as the modern one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        baltrix::CertificatePtr cert = c.load();
        ASSERT_TRUE(cert);
        EXPECT_TRUE(cert->key);
        EXPECT_TRUE(cert->certificate);
        EXPECT_EQ(cert->commonName, TestPki::kClientCommonName);
        EXPECT_EQ(cert->serialHex, Pki().ClientSerialHex());
        EXPECT_EQ(cert->notAfter, Pki().ClientNotAfter().time_since_epoch().count());
    }
    EXPECT_FALSE(baltrix::LoadPfxFile(Pki().ClientPfx(), password)->chain.empty());
}

TEST(BaltrixCertificates, LoadFailuresSayWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
    };
    // Both objects must outlive the table below, whose lambdas hold references to them. smartCard
    // has a name but no module.
    TkvoBaltrix smartCard;
    smartCard.Http().CertificateKind = kCertificateKindSmartCard;
    smartCard.Http().CertificateName = "qualquer";
    TkvoBaltrix nothing;
    const Case cases[] = {
        {"wrong password", [] { baltrix::LoadPfxFile(Pki().ClientPfx(), "errada"); },
         "Senha do certificado inválida"},
        {"wrong password, legacy", [] { baltrix::LoadPfxBytes(Pki().LegacyPfxBytes(), "x"); },
         "Senha do certificado inválida"},
        {"not PKCS#12", [] { baltrix::LoadPfxFile(Pki().CaPem(), "1234"); },
         "Arquivo de certificado inválido"},
        {"missing file", [] { baltrix::LoadPfxFile("/nao/existe.pfx", "1234"); },
         "Não foi possível ler o arquivo de certificado /nao/existe.pfx"},
        {"smart card without a module", [&] { smartCard.CheckCertificate(); },
         "Módulo PKCS#11 do cartão inteligente não configurado (chave ModuloPKCS11)"},
        {"nothing configured", [&] { nothing.CheckCertificate(); },
         "Nenhum certificado configurado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageOf(c.action), c.message);
    }
}

// The cache must notice a new password and a file replaced in place.
TEST_F(StoreFolder, CacheFollowsPasswordAndFileChanges) {
    std::string path = Path("trocado.pfx");
    Copy(Pki().ClientPfx(), "trocado.pfx");
    EXPECT_EQ(baltrix::LoadPfxFile(path, "1234")->notAfter,
              Pki().ClientNotAfter().time_since_epoch().count());
    // The path was just loaded with the right password; a wrong one must fail rather than get the
    // cached certificate.
    EXPECT_EQ(MessageOf([&] { baltrix::LoadPfxFile(path, "outra"); }),
              "Senha do certificado inválida");

    // Same path and password, new content. The two certificates share a subject, so the expiry
    // date tells whether the file was read again.
    Copy(Pki().ExpiredPfx(), "trocado.pfx");
    EXPECT_EQ(baltrix::LoadPfxFile(path, "1234")->notAfter,
              Pki().ExpiredNotAfter().time_since_epoch().count());
}

TEST(BaltrixCertificates, CheckRaisesForAnExpiredCertificateWithItsDate) {
    TkvoBaltrix baltrix;
    baltrix.Http().CertificatePath = Pki().ExpiredPfx();
    baltrix.Http().CertificatePassword = Pki().PfxPassword();
    bool notified = false;
    baltrix.OnCheckCertificate = [&](const std::string&) { notified = true; };

    // The message gives the date in local time: an expiry at 01:00 UTC on the 5th reads as the 4th
    // at UTC-3.
    rtl::DateParts expiry = LocalParts(Pki().ExpiredNotAfter());
    // Three ints of up to 11 characters, two slashes and the terminator take at most 36 bytes.
    char date[40];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", expiry.day, expiry.month, expiry.year);
    EXPECT_EQ(MessageOf([&] { baltrix.CheckCertificate(); }),
              std::string("Certificado vencido em ") + date);
    EXPECT_FALSE(notified);
}

TEST(BaltrixCertificates, CheckNotifiesTheNameAndDatesAreThoseOfTheCertificate) {
    TkvoBaltrix baltrix;
    baltrix.Http().CertificatePath = Pki().ClientPfx();
    baltrix.Http().CertificatePassword = Pki().PfxPassword();
    std::string notified;
    baltrix.OnCheckCertificate = [&](const std::string& name) { notified = name; };

    baltrix.CheckCertificate();
    EXPECT_EQ(notified, TestPki::kClientCommonName);
    ExpectSameSecond(baltrix.CertificateExpiration(), LocalParts(Pki().ClientNotAfter()));
    ExpectSameSecond(baltrix.CertificateValidFrom(), LocalParts(Pki().ClientNotBefore()));
}

TEST_F(StoreFolder, StoreKindsFindTheCertificateByCommonNameOrSubject) {
    const std::string cn = TestPki::kClientCommonName;
    struct Case {
        const char* name;
        int kind;
        std::string certificateName;
    };
    // The name may be the common name in another case or the whole subject, with or without spaces
    // after its commas. The three kinds are served from the same folder.
    const Case cases[] = {
        {"memory, CN in lower case", kCertificateKindMemory, rtl::LowerCase(cn)},
        {"local machine, whole subject", kCertificateKindLocalMachine,
         baltrix::LoadPfxFile(Pki().ClientPfx(), "1234")->subject},
        {"active directory, subject with spaces", kCertificateKindActiveDirectory,
         rtl::StringReplace(baltrix::LoadPfxFile(Pki().ClientPfx(), "1234")->subject, ",", ", ",
                            rtl::rfReplaceAll)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkvoBaltrix baltrix;
        UseStore(baltrix, c.kind, c.certificateName);
        // Not throwing also shows which file was picked: b_vencido.PFX has the same subject, and
        // choosing it would raise for its expiry.
        EXPECT_NO_THROW(baltrix.CheckCertificate());
    }

    TkvoBaltrix missing;
    UseStore(missing, kCertificateKindMemory, "OUTRA EMPRESA");
    EXPECT_EQ(MessageOf([&] { missing.CheckCertificate(); }),
              "Certificado não encontrado: OUTRA EMPRESA");
}

TEST_F(StoreFolder, ListsTheStoreAndTheConfiguredFileOnceEach) {
    TkvoBaltrix baltrix;
    UseStore(baltrix, kCertificateKindFile, "");
    baltrix.Http().CertificatePath = Path("a_cliente.pfx");  // already in the store

    const std::string cn = TestPki::kClientCommonName;
    // Two lines, not three: a_cliente.pfx is reached both through the store and through
    // CertificatePath but is listed once, and the expired certificate has the same common name.
    // The serials checked below tell the two apart.
    EXPECT_EQ(baltrix.ListCertificates(), cn + "\r\n" + cn);
    auto lines = rtl::SplitString(baltrix.ListCertificatesWithSerial("|"), "\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], cn + "|" + Pki().ClientSerialHex());
    EXPECT_TRUE(rtl::StartsStr(cn + "|", lines[1]));
    EXPECT_NE(lines[1], lines[0]);

    // A configured file outside the store is added.
    baltrix.Http().CertificatePath = Pki().LegacyPfx();
    baltrix.Http().CertificateStoreFolder.clear();
    EXPECT_EQ(baltrix.ListCertificatesWithSerial(";"), cn + ";" + Pki().ClientSerialHex());
}

}  // namespace
}  // namespace kvo
