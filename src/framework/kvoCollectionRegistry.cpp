#include "framework/kvoCollectionRegistry.h"

#include <algorithm>
#include <mutex>

#include "collections/abrasf2/kvoAbase20Collection.h"
#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/abrasf2/kvoArrecadaNetCollection.h"
#include "collections/abrasf2/kvoCittaWeb20Collection.h"
#include "collections/abrasf2/kvoDSF30Collection.h"
#include "collections/abrasf2/kvoDesenvolveCollection.h"
#include "collections/abrasf2/kvoEmbrasCollection.h"
#include "collections/abrasf2/kvoFuturizeCollection.h"
#include "collections/abrasf2/kvoEL30Collection.h"
#include "collections/abrasf2/kvoGovBR30Collection.h"
#include "collections/abrasf2/kvoIntersol20Collection.h"
#include "collections/abrasf2/kvoRlzCollection.h"
#include "collections/abrasf2/kvoSaturno20Collection.h"
#include "collections/abrasf2/kvoSH3Collection.h"
#include "collections/abrasf2/kvoSigCorp20Collection.h"
#include "collections/abrasf2/kvoSimpliss20Collection.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoNacionalCollection.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// One row per collection name a city may give; "nullptr": the collection is not built yet.
constexpr TkvoCollectionRegistration kColecoes[] = {
    {"ABACO", nullptr},
    {"ABACO20", nullptr},
    {"Abase", nullptr},
    {"Abase20", &kvoAbase20Collection::RegisterAbase20Collection},
    {"ABRASF", &RegisterAbrasfCollection},
    {"Abrasf21", &kvoAbrasf21Collection::RegisterAbrasf21Collection},
    {"ABRASF22", &RegisterAbrasf22Collection},
    {"ABRASFRemessa", nullptr},
    {"Actcon", nullptr},
    {"AEG", nullptr},
    {"Agili", nullptr},
    {"ArrecadaNet", &kvoArrecadaNetCollection::RegisterArrecadaNetCollection},
    {"ASPEC", nullptr},
    {"AstenNFSe", nullptr},
    {"Ativ", nullptr},
    {"AUAD", nullptr},
    {"Azimuth", nullptr},
    {"BARUERISP", nullptr},
    {"BARUERISPWS", nullptr},
    {"Bauhaus", nullptr},
    {"BauhausWS", nullptr},
    {"BAURU", nullptr},
    {"BeloHorizonte", nullptr},
    {"BETHA", nullptr},
    {"Blumenau", nullptr},
    {"Caucaia", nullptr},
    {"CebiUP", nullptr},
    {"Cecam", nullptr},
    {"Centi", nullptr},
    {"CittaWeb", nullptr},
    {"CittaWeb20", &kvoCittaWeb20Collection::RegisterCittaWeb20Collection},
    {"ColumbiaUP", nullptr},
    {"Conam", nullptr},
    {"Conceito", nullptr},
    {"Consist", nullptr},
    {"COPLAN", nullptr},
    {"COPLAN20", nullptr},
    {"Cotia", nullptr},
    {"CPQD", nullptr},
    {"CSM", nullptr},
    {"Curitiba", nullptr},
    {"D2TI", nullptr},
    {"DataPublic", nullptr},
    {"DBSeller", nullptr},
    {"DEISS", nullptr},
    {"Desenvolve", &kvoDesenvolveCollection::RegisterDesenvolveCollection},
    {"DEVEL", nullptr},
    {"DSF", nullptr},
    {"DSF20", nullptr},
    {"DSF30", &kvoDSF30Collection::RegisterDSF30Collection},
    {"EddyData", nullptr},
    {"El", nullptr},
    {"EL20", nullptr},
    {"EL30", &kvoEL30Collection::RegisterEL30Collection},
    {"ELMAR", nullptr},
    {"ElmarWS", nullptr},
    {"Embras", &kvoEmbrasCollection::RegisterEmbrasCollection},
    {"EmbrasUP", nullptr},
    {"ENotaFiscal", nullptr},
    {"ENotaUP", nullptr},
    {"EQUIPLANO", nullptr},
    {"EReceita", nullptr},
    {"ETICONS", nullptr},
    {"FGMAISS", nullptr},
    {"Fintel", nullptr},
    {"Fiorilli", nullptr},
    {"Fiorilli20", nullptr},
    {"Fisco", nullptr},
    {"Fisco20", nullptr},
    {"FissLex", nullptr},
    {"Freire", nullptr},
    {"Futurize", &kvoFuturizeCollection::RegisterFuturizeCollection},
    {"GeisWeb", nullptr},
    {"GeisWeb20", nullptr},
    {"Giap", nullptr},
    {"GINFES", nullptr},
    {"GissOnline", nullptr},
    {"GNOTA", nullptr},
    {"GOIANIA", nullptr},
    {"GOVBR", nullptr},
    {"GovBR20", nullptr},
    {"GovBR30", &kvoGovBR30Collection::RegisterGovBR30Collection},
    {"GovDigital", nullptr},
    {"Governa", nullptr},
    {"HM2UP", nullptr},
    {"HM2WS", nullptr},
    {"iiBrasil", nullptr},
    {"INFISC", nullptr},
    {"INTERSOL", nullptr},
    {"INTERSOL20", &kvoIntersol20Collection::RegisterIntersol20Collection},
    {"IPM", nullptr},
    {"IPM20", nullptr},
    {"ISANETO", nullptr},
    {"ISSDigital", nullptr},
    {"ISSDIGITAL20", nullptr},
    {"ISSIntel", nullptr},
    {"ISSLEGAL", nullptr},
    {"ISSMAP", nullptr},
    {"IssMapApi", nullptr},
    {"ISSNETONLINE", nullptr},
    {"ISSNETONLINE20", nullptr},
    {"ISSNETONLINE30", nullptr},
    {"ISSONLINE", nullptr},
    {"ISSSIMPLES", nullptr},
    {"ISSWEB", nullptr},
    {"ItaFacil", nullptr},
    {"JanelaUnica", nullptr},
    {"JGBaiao", nullptr},
    {"JoinvilleSC", nullptr},
    {"JoinvilleUP", nullptr},
    {"Kalana", nullptr},
    {"KDSUP", nullptr},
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
    {"ModPublica", nullptr},
    {"Nacional", &RegisterNacionalCollection},
    {"NATAL", nullptr},
    {"NEA", nullptr},
    {"NFEletronica", nullptr},
    {"NFEletronicaWS", nullptr},
    {"NFOnline", nullptr},
    {"NFSeBrasil", nullptr},
    {"Obaratec", nullptr},
    {"Osasco", nullptr},
    {"OSASCONFRE", nullptr},
    {"PontaGrossa", nullptr},
    {"Prescon", nullptr},
    {"PresconUP", nullptr},
    {"Prodata", nullptr},
    {"PUBLICA", nullptr},
    {"PubliCenter", nullptr},
    {"PublicSoft", nullptr},
    {"RioDeJaneiro", nullptr},
    {"Rlz", &kvoRlzCollection::RegisterRlzCollection},
    {"SAATRI", nullptr},
    {"SafeWeb", nullptr},
    {"Salvador", nullptr},
    {"SAOGONCALODOAMARANTECE", nullptr},
    {"SaoJoseDosCampos", nullptr},
    {"SaoPaulo", nullptr},
    {"SaoPauloTS", nullptr},
    {"Saturno", nullptr},
    {"Saturno20", &kvoSaturno20Collection::RegisterSaturno20Collection},
    {"SEMFAZONLINE", nullptr},
    {"SH3", &kvoSH3Collection::RegisterSH3Collection},
    {"Siam", nullptr},
    {"Siap", nullptr},
    {"SIAPPA", nullptr},
    {"SigCorp", nullptr},
    {"SIGCORP20", &kvoSigCorp20Collection::RegisterSigCorp20Collection},
    {"SIGISS", nullptr},
    {"SigIss20", nullptr},
    {"SIGISSUP", nullptr},
    {"SigIssWeb", nullptr},
    {"SIGISSWEBUP", nullptr},
    {"SIL", nullptr},
    {"SIL20", nullptr},
    {"SIM", nullptr},
    {"Simple", nullptr},
    {"SIMPLISS", nullptr},
    {"Simpliss20", &kvoSimpliss20Collection::RegisterSimpliss20Collection},
    {"SinSoft", nullptr},
    {"Sintese", nullptr},
    {"SISGENFe", nullptr},
    {"SISTEMAS4R", nullptr},
    {"Smarapd", nullptr},
    {"Softplan", nullptr},
    {"SolucaoPublica", nullptr},
    {"SSInformatica", nullptr},
    {"SysIssOnline", nullptr},
    {"System", nullptr},
    {"TcheInformatica", nullptr},
    {"TecnoSistemas", nullptr},
    {"TECSYSTEM", nullptr},
    {"THEMA", nullptr},
    {"Tinus", nullptr},
    {"TinusUP", nullptr},
    {"TIPLAN", nullptr},
    {"TresTecnos", nullptr},
    {"TresTecnosUP", nullptr},
    {"TRIBUTUS", nullptr},
    {"TributusWS", nullptr},
    {"WebIss", nullptr},
    {"WebIss20", nullptr},
    {"WebPublico", nullptr},
    {"XTROnline", nullptr},
};

}  // namespace

std::span<const TkvoCollectionRegistration> RegisteredCollections() { return kColecoes; }

const TkvoCollectionRegistration* FindCollectionRegistration(std::string_view aName) {
    // The table is sorted by CompareText, so a binary search finds a name in any case.
    const auto* end = std::end(kColecoes);
    const auto* found = std::lower_bound(
        std::begin(kColecoes), end, aName,
        [](const TkvoCollectionRegistration& row, std::string_view name) {
            return rtl::CompareText(row.Name, name) < 0;
        });
    return found != end && rtl::SameText(found->Name, aName) ? found : nullptr;
}

void RegisterAllCollections(TkvoCollectionFactory& aFactory) {
    for (const TkvoCollectionRegistration& colecao : kColecoes) {
        if (colecao.Register != nullptr) colecao.Register(aFactory);
    }
}

void RegisterAllCollections() {
    static std::once_flag registrado;
    std::call_once(registrado, [] { RegisterAllCollections(CollectionFactory()); });
}

}  // namespace kvo
