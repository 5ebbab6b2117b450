/*
 * Maps the collection names a city may use to the functions that register those collections with a
 * factory. One constant table, sorted by name without regard to case, feeds every function here:
 * one hands out the whole table, one looks a single name up by binary search, and two run the
 * registration functions. Lookup reads only the table, so it works whether or not registration has
 * run, and finding a row doesn't mean its collection can be created. Registration walks the table
 * from top to bottom and passes over rows without a function. The overload without arguments fills
 * the shared factory once per process, while the other fills whichever factory it is given.
 */
#include "framework/kvoCollectionRegistry.h"

#include <algorithm>
#include <mutex>

#include "collections/abrasf2/kvoAbase20Collection.h"
#include "collections/abrasf2/kvoAbaseCollection.h"
#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/abrasf2/kvoActconCollection.h"
#include "collections/abrasf2/kvoAEGCollection.h"
#include "collections/abrasf2/kvoArrecadaNetCollection.h"
#include "collections/abrasf2/kvoAstenNFSeCollection.h"
#include "collections/abrasf2/kvoBlumenauCollection.h"
#include "collections/abrasf2/kvoCecamCollection.h"
#include "collections/abrasf2/kvoCittaWeb20Collection.h"
#include "collections/abrasf2/kvoConsistCollection.h"
#include "collections/abrasf2/kvoCOPLAN20Collection.h"
#include "collections/abrasf2/kvoCOPLANCollection.h"
#include "collections/abrasf2/kvoCPQDCollection.h"
#include "collections/abrasf2/kvoDEISSCollection.h"
#include "collections/abrasf2/kvoDesenvolveCollection.h"
#include "collections/abrasf2/kvoDSF30Collection.h"
#include "collections/abrasf2/kvoEL20Collection.h"
#include "collections/abrasf2/kvoEL30Collection.h"
#include "collections/abrasf2/kvoElCollection.h"
#include "collections/abrasf2/kvoEmbrasCollection.h"
#include "collections/abrasf2/kvoEReceitaCollection.h"
#include "collections/abrasf2/kvoFintelCollection.h"
#include "collections/abrasf2/kvoFreireCollection.h"
#include "collections/abrasf2/kvoFuturizeCollection.h"
#include "collections/abrasf2/kvoGeisWeb20Collection.h"
#include "collections/abrasf2/kvoGissOnlineCollection.h"
#include "collections/abrasf2/kvoGNOTACollection.h"
#include "collections/abrasf2/kvoGovBR20Collection.h"
#include "collections/abrasf2/kvoGovBR30Collection.h"
#include "collections/abrasf2/kvoGovDigitalCollection.h"
#include "collections/abrasf2/kvoiiBrasilCollection.h"
#include "collections/abrasf2/kvoIntersol20Collection.h"
#include "collections/abrasf2/kvoISANETOCollection.h"
#include "collections/abrasf2/kvoISSDigital20Collection.h"
#include "collections/abrasf2/kvoISSDigitalCollection.h"
#include "collections/abrasf2/kvoIssWebCollection.h"
#include "collections/abrasf2/kvoJGBaiaoCollection.h"
#include "collections/abrasf2/kvoJoinvilleSCollection.h"
#include "collections/abrasf2/kvoModPublicaCollection.h"
#include "collections/abrasf2/kvoNEACollection.h"
#include "collections/abrasf2/kvoNFSeBrasilCollection.h"
#include "collections/abrasf2/kvoPublicSoftCollection.h"
#include "collections/abrasf2/kvoRlzCollection.h"
#include "collections/abrasf2/kvoSaturno20Collection.h"
#include "collections/abrasf2/kvoSaturnoCollection.h"
#include "collections/abrasf2/kvoSH3Collection.h"
#include "collections/abrasf2/kvoSiamCollection.h"
#include "collections/abrasf2/kvoSiapCollection.h"
#include "collections/abrasf2/kvoSIAPPACollection.h"
#include "collections/abrasf2/kvoSigCorp20Collection.h"
#include "collections/abrasf2/kvoSigCorpCollection.h"
#include "collections/abrasf2/kvoSigIss20Collection.h"
#include "collections/abrasf2/kvoSIL20Collection.h"
#include "collections/abrasf2/kvoSIMCollection.h"
#include "collections/abrasf2/kvoSimpliss20Collection.h"
#include "collections/abrasf2/kvoSmarapdCollection.h"
#include "collections/abrasf2/kvoSysIssOnlineCollection.h"
#include "collections/abrasf2/kvoSystemCollection.h"
#include "collections/abrasf2/kvoTecnoSistemasCollection.h"
#include "collections/abrasf2/kvoWebIss20Collection.h"
#include "collections/own/kvoBarueriSPCollection.h"
#include "collections/own/kvoBauhausCollection.h"
#include "collections/own/kvoCebiUPCollection.h"
#include "collections/own/kvoColumbiaUPCollection.h"
#include "collections/own/kvoDataPublicCollection.h"
#include "collections/own/kvoElmarCollection.h"
#include "collections/own/kvoEmbrasUPCollection.h"
#include "collections/own/kvoENotaUPCollection.h"
#include "collections/own/kvoHM2UPCollection.h"
#include "collections/own/kvoJoinvilleUPCollection.h"
#include "collections/own/kvoKDSUPCollection.h"
#include "collections/own/kvoNFEletronicaCollection.h"
#include "collections/own/kvoPresconUPCollection.h"
#include "collections/own/kvoPubliCenterCollection.h"
#include "collections/own/kvoSaoGoncaloDoAmaranteCollection.h"
#include "collections/own/kvoSIGISSUPCollection.h"
#include "collections/own/kvoSIGISSWEBUPCollection.h"
#include "collections/own/kvoSolucaoPublicaCollection.h"
#include "collections/own/kvoTinusUPCollection.h"
#include "collections/own/kvoTresTecnosUPCollection.h"
#include "collections/own/kvoTributusCollection.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfRemessaCollection.h"
#include "framework/kvoNacionalCollection.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// One row per collection name a city may give; "nullptr": the collection is not built yet.
constexpr TkvoCollectionRegistration kColecoes[] = {
    {"ABACO", nullptr},
    {"ABACO20", nullptr},
    {"Abase", &kvoAbaseCollection::RegisterAbaseCollection},
    {"Abase20", &kvoAbase20Collection::RegisterAbase20Collection},
    {"ABRASF", &RegisterAbrasfCollection},
    {"Abrasf21", &kvoAbrasf21Collection::RegisterAbrasf21Collection},
    {"ABRASF22", &RegisterAbrasf22Collection},
    {"ABRASFRemessa", &RegisterAbrasfRemessaCollection},
    {"Actcon", &kvoActconCollection::RegisterActconCollection},
    {"AEG", &kvoAEGCollection::RegisterAEGCollection},
    {"Agili", nullptr},
    {"ArrecadaNet", &kvoArrecadaNetCollection::RegisterArrecadaNetCollection},
    {"ASPEC", nullptr},
    {"AstenNFSe", &kvoAstenNFSeCollection::RegisterAstenNFSeCollection},
    {"Ativ", nullptr},
    {"AUAD", nullptr},
    {"Azimuth", nullptr},
    {"BARUERISP", &kvoBarueriSPCollection::RegisterBarueriSPCollection},
    {"BARUERISPWS", nullptr},
    {"Bauhaus", &kvoBauhausCollection::RegisterBauhausCollection},
    {"BauhausWS", nullptr},
    {"BAURU", nullptr},
    {"BeloHorizonte", nullptr},
    {"BETHA", nullptr},
    {"Blumenau", &kvoBlumenauCollection::RegisterBlumenauCollection},
    {"Caucaia", nullptr},
    {"CebiUP", &kvoCebiUPCollection::RegisterCebiUPCollection},
    {"Cecam", &kvoCecamCollection::RegisterCecamCollection},
    {"Centi", nullptr},
    {"CittaWeb", nullptr},
    {"CittaWeb20", &kvoCittaWeb20Collection::RegisterCittaWeb20Collection},
    {"ColumbiaUP", &kvoColumbiaUPCollection::RegisterColumbiaUPCollection},
    {"Conam", nullptr},
    {"Conceito", nullptr},
    {"Consist", &kvoConsistCollection::RegisterConsistCollection},
    {"COPLAN", &kvoCOPLANCollection::RegisterCOPLANCollection},
    {"COPLAN20", &kvoCOPLAN20Collection::RegisterCOPLAN20Collection},
    {"Cotia", nullptr},
    {"CPQD", &kvoCPQDCollection::RegisterCPQDCollection},
    {"CSM", nullptr},
    {"Curitiba", nullptr},
    {"D2TI", nullptr},
    {"DataPublic", &kvoDataPublicCollection::RegisterDataPublicCollection},
    {"DBSeller", nullptr},
    {"DEISS", &kvoDEISSCollection::RegisterDEISSCollection},
    {"Desenvolve", &kvoDesenvolveCollection::RegisterDesenvolveCollection},
    {"DEVEL", nullptr},
    {"DSF", nullptr},
    {"DSF20", nullptr},
    {"DSF30", &kvoDSF30Collection::RegisterDSF30Collection},
    {"EddyData", nullptr},
    {"El", &kvoElCollection::RegisterElCollection},
    {"EL20", &kvoEL20Collection::RegisterEL20Collection},
    {"EL30", &kvoEL30Collection::RegisterEL30Collection},
    {"ELMAR", &kvoElmarCollection::RegisterElmarCollection},
    {"ElmarWS", nullptr},
    {"Embras", &kvoEmbrasCollection::RegisterEmbrasCollection},
    {"EmbrasUP", &kvoEmbrasUPCollection::RegisterEmbrasUPCollection},
    {"ENotaFiscal", nullptr},
    {"ENotaUP", &kvoENotaUPCollection::RegisterENotaUPCollection},
    {"EQUIPLANO", nullptr},
    {"EReceita", &kvoEReceitaCollection::RegisterEReceitaCollection},
    {"ETICONS", nullptr},
    {"FGMAISS", nullptr},
    {"Fintel", &kvoFintelCollection::RegisterFintelCollection},
    {"Fiorilli", nullptr},
    {"Fiorilli20", nullptr},
    {"Fisco", nullptr},
    {"Fisco20", nullptr},
    {"FissLex", nullptr},
    {"Freire", &kvoFreireCollection::RegisterFreireCollection},
    {"Futurize", &kvoFuturizeCollection::RegisterFuturizeCollection},
    {"GeisWeb", nullptr},
    {"GeisWeb20", &kvoGeisWeb20Collection::RegisterGeisWeb20Collection},
    {"Giap", nullptr},
    {"GINFES", nullptr},
    {"GissOnline", &kvoGissOnlineCollection::RegisterGissOnlineCollection},
    {"GNOTA", &kvoGNOTACollection::RegisterGNOTACollection},
    {"GOIANIA", nullptr},
    {"GOVBR", nullptr},
    {"GovBR20", &kvoGovBR20Collection::RegisterGovBR20Collection},
    {"GovBR30", &kvoGovBR30Collection::RegisterGovBR30Collection},
    {"GovDigital", &kvoGovDigitalCollection::RegisterGovDigitalCollection},
    {"Governa", nullptr},
    {"HM2UP", &kvoHM2UPCollection::RegisterHM2UPCollection},
    {"HM2WS", nullptr},
    {"iiBrasil", &kvoiiBrasilCollection::RegisteriiBrasilCollection},
    {"INFISC", nullptr},
    {"INTERSOL", nullptr},
    {"INTERSOL20", &kvoIntersol20Collection::RegisterIntersol20Collection},
    {"IPM", nullptr},
    {"IPM20", nullptr},
    {"ISANETO", &kvoISANETOCollection::RegisterISANETOCollection},
    {"ISSDigital", &kvoISSDigitalCollection::RegisterISSDigitalCollection},
    {"ISSDIGITAL20", &kvoISSDigital20Collection::RegisterISSDIGITAL20Collection},
    {"ISSIntel", nullptr},
    {"ISSLEGAL", nullptr},
    {"ISSMAP", nullptr},
    {"IssMapApi", nullptr},
    {"ISSNETONLINE", nullptr},
    {"ISSNETONLINE20", nullptr},
    {"ISSNETONLINE30", nullptr},
    {"ISSONLINE", nullptr},
    {"ISSSIMPLES", nullptr},
    {"ISSWEB", &kvoIssWebCollection::RegisterIssWebCollection},
    {"ItaFacil", nullptr},
    {"JanelaUnica", nullptr},
    {"JGBaiao", &kvoJGBaiaoCollection::RegisterJGBaiaoCollection},
    {"JoinvilleSC", &kvoJoinvilleSCollection::RegisterJoinvilleSCollection},
    {"JoinvilleUP", &kvoJoinvilleUPCollection::RegisterJoinvilleUPCollection},
    {"Kalana", nullptr},
    {"KDSUP", &kvoKDSUPCollection::RegisterKDSUPCollection},
    {"KEEP", nullptr},
    {"Lexsom", nullptr},
    {"LONDRINA", nullptr},
    {"MaisISS", nullptr},
    {"MaisISS20", nullptr},
    {"MAKERPLANET", nullptr},
    {"Manaus", nullptr},
    {"Maringa", nullptr},
    {"Memory", nullptr},
    {"METROPOLIS", nullptr},
    {"ModPublica", &kvoModPublicaCollection::RegisterModPublicaCollection},
    {"Nacional", &RegisterNacionalCollection},
    {"NATAL", nullptr},
    {"NEA", &kvoNEACollection::RegisterNEACollection},
    {"NFEletronica", &kvoNFEletronicaCollection::RegisterNFEletronicaCollection},
    {"NFEletronicaWS", nullptr},
    {"NFOnline", nullptr},
    {"NFSeBrasil", &kvoNFSeBrasilCollection::RegisterNFSeBrasilCollection},
    {"Obaratec", nullptr},
    {"Osasco", nullptr},
    {"OSASCONFRE", nullptr},
    {"PontaGrossa", nullptr},
    {"Prescon", nullptr},
    {"PresconUP", &kvoPresconUPCollection::RegisterPresconUPCollection},
    {"Prodata", nullptr},
    {"PUBLICA", nullptr},
    {"PubliCenter", &kvoPubliCenterCollection::RegisterPubliCenterCollection},
    {"PublicSoft", &kvoPublicSoftCollection::RegisterPublicSoftCollection},
    {"RioDeJaneiro", nullptr},
    {"Rlz", &kvoRlzCollection::RegisterRlzCollection},
    {"SAATRI", nullptr},
    {"SafeWeb", nullptr},
    {"Salvador", nullptr},
    {"SAOGONCALODOAMARANTECE", &kvoSaoGoncaloDoAmaranteCollection::RegisterSaoGoncaloDoAmaranteCollection},
    {"SaoJoseDosCampos", nullptr},
    {"SaoPaulo", nullptr},
    {"SaoPauloTS", nullptr},
    {"Saturno", &kvoSaturnoCollection::RegisterSaturnoCollection},
    {"Saturno20", &kvoSaturno20Collection::RegisterSaturno20Collection},
    {"SEMFAZONLINE", nullptr},
    {"SH3", &kvoSH3Collection::RegisterSH3Collection},
    {"Siam", &kvoSiamCollection::RegisterSiamCollection},
    {"Siap", &kvoSiapCollection::RegisterSiapCollection},
    {"SIAPPA", &kvoSIAPPACollection::RegisterSIAPPACollection},
    {"SigCorp", &kvoSigCorpCollection::RegisterSigCorpCollection},
    {"SIGCORP20", &kvoSigCorp20Collection::RegisterSigCorp20Collection},
    {"SIGISS", nullptr},
    {"SigIss20", &kvoSigIss20Collection::RegisterSigIss20Collection},
    {"SIGISSUP", &kvoSIGISSUPCollection::RegisterSIGISSUPCollection},
    {"SigIssWeb", nullptr},
    {"SIGISSWEBUP", &kvoSIGISSWEBUPCollection::RegisterSIGISSWEBUPCollection},
    {"SIL", nullptr},
    {"SIL20", &kvoSIL20Collection::RegisterSIL20Collection},
    {"SIM", &kvoSIMCollection::RegisterSIMCollection},
    {"Simple", nullptr},
    {"SIMPLISS", nullptr},
    {"Simpliss20", &kvoSimpliss20Collection::RegisterSimpliss20Collection},
    {"SinSoft", nullptr},
    {"Sintese", nullptr},
    {"SISGENFe", nullptr},
    {"SISTEMAS4R", nullptr},
    {"Smarapd", &kvoSmarapdCollection::RegisterSmarapdCollection},
    {"Softplan", nullptr},
    {"SolucaoPublica", &kvoSolucaoPublicaCollection::RegisterSolucaoPublicaCollection},
    {"SSInformatica", nullptr},
    {"SysIssOnline", &kvoSysIssOnlineCollection::RegisterSysIssOnlineCollection},
    {"System", &kvoSystemCollection::RegisterSystemCollection},
    {"TcheInformatica", nullptr},
    {"TecnoSistemas", &kvoTecnoSistemasCollection::RegisterTecnoSistemasCollection},
    {"TECSYSTEM", nullptr},
    {"THEMA", nullptr},
    {"Tinus", nullptr},
    {"TinusUP", &kvoTinusUPCollection::RegisterTinusUPCollection},
    {"TIPLAN", nullptr},
    {"TresTecnos", nullptr},
    {"TresTecnosUP", &kvoTresTecnosUPCollection::RegisterTresTecnosUPCollection},
    {"TRIBUTUS", &kvoTributusCollection::RegisterTributusCollection},
    {"TributusWS", nullptr},
    {"WebIss", nullptr},
    {"WebIss20", &kvoWebIss20Collection::RegisterWebIss20Collection},
    {"WebPublico", nullptr},
    {"XTROnline", nullptr},
};

}  // namespace

// The span is a view of the constant table, not a copy, so it stays valid for the whole run and
// takes its length from the array: a row added to the table shows up here with no other change.
// Rows whose Register is null are included, so a caller must test that pointer before calling
// through it. The rows come in the table's name order, which ignores case.
std::span<const TkvoCollectionRegistration> RegisteredCollections() { return kColecoes; }

// Two different outcomes need to be told apart by the caller. A null result means that the name
// has no row at all; a row whose Register is null means that the name is known but has nothing to
// register. For example, "betha" returns the BETHA row with a null Register, while an empty name
// returns null. The returned pointer refers to the constant table, so it never dangles and must
// not be freed.
const TkvoCollectionRegistration* FindCollectionRegistration(std::string_view aName) {
    // The table is sorted by CompareText, so a binary search finds a name in any case.
    const auto* end = std::end(kColecoes);
    // Yields the first row whose name is not less than aName, which is the match only if there is
    // one. Searching for "abrasf21" stops at the row "Abrasf21". Searching for "ABRASF23" passes
    // "ABRASF22" and stops at "ABRASFRemessa", the next name in order. The search relies on the
    // order of the rows: a new row must go in at its place by CompareText, since a misplaced one
    // can hide itself or its neighbours from the search without any error.
    const auto* found = std::lower_bound(
        std::begin(kColecoes), end, aName,
        [](const TkvoCollectionRegistration& row, std::string_view name) {
            // This must be the same ordering that the table is sorted by. A case-sensitive
            // comparison would disagree with it: by character code "ABRASF22" comes before
            // "Abrasf21", yet the table has them the other way round, and the search could then
            // discard the half that holds the name. lower_bound passes the row first and the
            // searched name second, hence the two different parameter types.
            return rtl::CompareText(row.Name, name) < 0;
        });
    // The end test has to come first: a name that sorts after "XTROnline" gives the end pointer,
    // which must not be dereferenced. The equality test then rejects a mere neighbour, such as
    // "ABRASFRemessa" when "ABRASF23" was asked for. It ignores case just as the ordering does; an
    // exact comparison here would refuse "abrasf21" even though the search had landed on its row.
    return found != end && rtl::SameText(found->Name, aName) ? found : nullptr;
}

// Works on the factory it is given and keeps no record of having run, so each call invokes the
// registration functions again. Use it to fill a factory other than the shared one; for the shared
// one, the overload without arguments adds the guard against repeated and concurrent runs. An
// exception from a registration function leaves the loop at once, with the earlier rows already
// processed and the later ones not reached.
void RegisterAllCollections(TkvoCollectionFactory& aFactory) {
    // Rows are taken by reference in table order, so registration follows the alphabetical order
    // of the names and not any dependency between collections. A registration function therefore
    // can't count on one from a later row having run.
    for (const TkvoCollectionRegistration& colecao : kColecoes) {
        // The null test is needed because many rows carry a name only, and calling through a null
        // function pointer is undefined behaviour. With it, "ABACO" and "ABACO20" are passed over
        // and "Abase" is the first row to register anything.
        if (colecao.Register != nullptr) colecao.Register(aFactory);
    }
}

// May be called from several places and threads: the first call does the work, calls made
// meanwhile wait for it to finish, and later ones return at once. When it returns normally, the
// rows that have a function have been registered with the shared factory.
void RegisterAllCollections() {
    // The flag is static so that all calls share it; an ordinary local would be new each time and
    // the registration would run on every call.
    static std::once_flag registrado;
    // The argument selects the overload that takes a factory, so this is not recursion. If a
    // registration function throws, the exception reaches the caller and the flag stays unset: the
    // next call starts again from the first row, running once more the functions that had already
    // succeeded. A registration function must not call the overload without arguments, because it
    // would wait on the very run it is part of.
    std::call_once(registrado, [] { RegisterAllCollections(CollectionFactory()); });
}

}  // namespace kvo
