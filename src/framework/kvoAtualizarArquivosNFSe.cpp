#include "framework/kvoAtualizarArquivosNFSe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/transport.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

using kvoNFSeException::EkvoException;

constexpr std::string_view kSufixoPacote = ".zip?versionId=null";
constexpr const char* kArquivoTrava = ".trivela-atualizacao.lock";

// The print files of every city, in the order they are fetched.
constexpr std::array<const char*, 10> kArquivosImpressao = {
    "ListaUF.txt",         "LogoEmit.jpg",   "ModeloImpressao.rtm", "ModeloNFSe.rtm",
    "ModeloRPS.rtm",       "municipios.txt", "Paises.txt",          "TabelaCNAE.txt",
    "tabelaCNAE_2.01.txt", "TabelaSIAFI.txt"};

std::string Pacote(std::string_view aNome) {
    return std::string(aNome) + std::string(kSufixoPacote);
}

// A folder setting as an absolute path with a trailing "/".
std::string Pasta(const std::string& aPasta) {
    return rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(rtl::FixSlash(aPasta)));
}

// A file below the Arquivos folder (the host program's folder when it is empty).
std::string ArquivoEmArquivos(TkvoCustomNFSe& aEngine, std::string_view aNome) {
    const std::string arquivos = rtl::Trim(aEngine.Arquivos());
    return rtl::JoinPath(arquivos.empty() ? rtl::HostProgramDir() : Pasta(arquivos), aNome);
}

// A package name comes from the city settings file, which is itself downloaded: it becomes a
// folder name and part of an address only when it cannot leave its folder.
std::string NomeSeguro(const std::string& aNome) {
    const bool inseguro = aNome == "." || rtl::ContainsStr(aNome, "..") ||
                          aNome.find_first_of("/\\:") != std::string::npos ||
                          std::any_of(aNome.begin(), aNome.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (inseguro)
        throw EkvoException("Nome de pacote inválido para a atualização dos arquivos: \"" + aNome +
                            "\"");
    return aNome;
}

// The name as one segment of an address path.
std::string SegmentoUrl(std::string_view aNome) {
    std::string out;
    for (const char c : aNome) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            out += escape;
        }
    }
    return out;
}

bool Existe(const std::string& aCaminho) {
    struct stat st {};
    return ::lstat(rtl::ExcludeTrailingPathDelimiter(aCaminho).c_str(), &st) == 0;
}

std::string LerChaveCidade(TkvoCustomNFSe& aEngine, std::string_view aChave,
                           std::string_view aPadrao) {
    return ReadCityIniValue(aEngine.Cidade(), aEngine.ArquivoLocais(), aChave, aPadrao,
                            aEngine.Ambiente());
}

// CaminhoArquivosS3 with its trailing "/". There is no built-in location, and packages that
// replace the component's own files come over verified TLS only.
std::string EnderecoArquivos(TkvoCustomNFSe& aEngine) {
    std::string base = rtl::Trim(aEngine.GetCaminhoArquivosS3());
    if (base.empty())
        throw EkvoNFSeCheckParams(
            "O endereço dos arquivos do componente (CaminhoArquivosS3) não está configurado: não "
            "é possível atualizar os arquivos do componente.");
    if (!rtl::StartsText("https://", base))
        throw EkvoNFSeCheckParams(
            "O endereço dos arquivos do componente (CaminhoArquivosS3) deve usar HTTPS: " +
            baltrix::UrlForMessages(base));
    if (!rtl::EndsStr("/", base)) base += "/";
    return base;
}

// Two updates never swap the same files at once: one lock per process, and an advisory lock
// on a file of the Arquivos folder for other processes that share the folder. The whole update
// holds it, so that no other update moves the settings file aside while they are reloaded;
// each piece takes it again, for a piece run on its own. The thread that holds it may take it
// again: only the outermost holder opens and locks the file.
class TravaAtualizacao {
public:
    explicit TravaAtualizacao(const std::string& aArquivo) : FTravaProcesso(Estado().mutex) {
        if (Estado().profundidade++ > 0) return;
        rtl::ForceDirectories(rtl::ExtractFilePath(aArquivo));
        const int descritor =
            ::open(aArquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descritor < 0) {
            --Estado().profundidade;
            throw rtl::EInOutError("Não foi possível criar o arquivo de trava " + aArquivo + ".");
        }
        while (::flock(descritor, LOCK_EX) != 0 && errno == EINTR) {
        }
        Estado().descritor = descritor;
    }
    ~TravaAtualizacao() {
        if (--Estado().profundidade > 0) return;
        ::close(Estado().descritor);  // closing releases the file lock
        Estado().descritor = -1;
    }
    TravaAtualizacao(const TravaAtualizacao&) = delete;
    TravaAtualizacao& operator=(const TravaAtualizacao&) = delete;

private:
    // Touched only by the thread that holds the mutex.
    struct Compartilhado {
        std::recursive_mutex mutex;
        int profundidade = 0;
        int descritor = -1;
    };
    static Compartilhado& Estado() {
        static Compartilhado estado;
        return estado;
    }
    std::lock_guard<std::recursive_mutex> FTravaProcesso;
};

// The backups of one piece. Trocar fetches a target's package beside it and swaps it in,
// keeping what was there as target + "Bkp"; Restaurar puts back what the piece had before a
// failure; the backups still there when the piece ends are removed.
class TrocaPeca {
public:
    explicit TrocaPeca(TkvoBaltrix& aGov) : FGov(aGov) {}
    ~TrocaPeca() {
        for (const Copia& copia : FCopias) rtl::RemoveTree(copia.backup);
    }
    TrocaPeca(const TrocaPeca&) = delete;
    TrocaPeca& operator=(const TrocaPeca&) = delete;

    void Trocar(const std::string& aAlvo, const std::string& aEndereco, bool aArquivo) {
        const std::string alvo = rtl::ExcludeTrailingPathDelimiter(aAlvo);
        const std::string backup = alvo + "Bkp";
        RecuperarInterrompida(alvo, backup);
        FCopias.push_back({alvo, backup});

        // Fetched under the target's own name in a private folder beside it (the same file
        // system), then swapped in: a reader of the target never finds it missing or partial.
        const std::string pasta = rtl::ExtractFilePath(alvo);
        if (!rtl::ForceDirectories(pasta))
            throw rtl::EInOutError("Não foi possível criar a pasta " + pasta + ".");
        const std::string privada = rtl::MakePrivateTempDir(".trivela-troca-", pasta);
        const std::string novo = rtl::JoinPath(privada, rtl::ExtractFileName(alvo));
        try {
            if (aArquivo)
                FGov.UpdateResource(aEndereco, novo, -1);
            else
                FGov.UpdateResourceFolder(aEndereco, novo, -1);
            const bool trocado =
                Existe(alvo) ? rtl::ExchangePaths(novo, alvo) && rtl::RenameFile(novo, backup)
                             : rtl::RenameFile(novo, alvo);
            if (!trocado) throw rtl::EInOutError("Não foi possível substituir " + alvo + ".");
        } catch (...) {
            rtl::RemoveTree(privada);
            throw;
        }
        rtl::RemoveTree(privada);
    }

    // The last target keeps its new version even when a later step of the piece fails.
    void Confirmar() {
        rtl::RemoveTree(FCopias.back().backup);
        FCopias.pop_back();
    }

    void Restaurar() noexcept {
        for (auto copia = FCopias.rbegin(); copia != FCopias.rend(); ++copia) {
            if (!Existe(copia->backup)) continue;
            if (!Existe(copia->alvo))
                rtl::RenameFile(copia->backup, copia->alvo);
            else if (rtl::ExchangePaths(copia->backup, copia->alvo))
                rtl::RemoveTree(copia->backup);  // now the version that failed
        }
    }

private:
    struct Copia {
        std::string alvo, backup;
    };

    // A backup left by an interrupted update: without the target it is the only copy and goes
    // back; beside the target (which was moved in whole) it is stale.
    static void RecuperarInterrompida(const std::string& aAlvo, const std::string& aBackup) {
        if (!Existe(aBackup)) return;
        if (Existe(aAlvo))
            rtl::RemoveTree(aBackup);
        else
            rtl::RenameFile(aBackup, aAlvo);
    }

    TkvoBaltrix& FGov;
    std::vector<Copia> FCopias;
};

// Runs the steps of one piece under the update lock; any failure restores the piece and is
// raised as EkvoException with the piece's message before the failure's own.
template <class F>
void ExecutarPeca(TkvoCustomNFSe& aEngine, const std::string& aMensagem, F&& aPassos) {
    try {
        TravaAtualizacao trava(ArquivoEmArquivos(aEngine, kArquivoTrava));
        TrocaPeca troca(aEngine.GetGov());  // its backups go while the lock is still held
        try {
            aPassos(troca);
        } catch (...) {
            troca.Restaurar();
            throw;
        }
    } catch (const std::exception& e) {
        throw EkvoException(aMensagem + rtl::ExceptionMessage(e));
    }
}

// The package of the city (or of its collection) below aPasta, fetched from aEndereco when
// there is one; its name, or empty.
std::string TrocarPacoteDaCidade(TkvoAtualizarAquivosNFSe& aComando, TrocaPeca& aTroca,
                                 TkvoCustomNFSe& aEngine, const std::string& aPasta,
                                 const std::string& aEndereco) {
    const std::string nome = aComando.ObterNomePacote(aEngine, aPasta, aEndereco);
    if (!nome.empty()) aTroca.Trocar(aPasta + nome, aEndereco + Pacote(SegmentoUrl(nome)), false);
    return nome;
}

}  // namespace

bool FluxoEnviarRemessa(TkvoCustomNFSe& Engine) {
    return rtl::ContainsText(LerChaveCidade(Engine, "FluxoEnviar", ""), "Remessa");
}

bool UsaRtmNacional(TkvoCustomNFSe& Engine) {
    return LerChaveCidade(Engine, "Nacional_UsarRtm", "0") == "1";
}

bool PossuiVersaoLayoutNacional(TkvoCustomNFSe& Engine) {
    const std::string versao = rtl::Trim(LerChaveCidade(Engine, "Nacional_VersaoLayout", ""));
    return !versao.empty() && versao != "0";
}

void TkvoAtualizarAquivosNFSe::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = *Visitor;
    EnderecoArquivos(engine);  // before anything is moved aside
    TravaAtualizacao trava(ArquivoEmArquivos(engine, kArquivoTrava));
    AtualizarArquivosIni(engine);
    engine.LoadLocaisConfig();
    if (engine.ModoAtualizarArquivos() == mkCompleto) {
        AtualizarCompleto(engine);
        return;
    }
    AtualizarTemplates(engine);
    AtualizarEsquemas(engine);
    AtualizarScripts(engine);
    AtualizarArquivosOrfeno(engine);
    AtualizarImpressao(engine);
}

std::string TkvoAtualizarAquivosNFSe::ObterNomePacote(TkvoCustomNFSe& Engine,
                                                      const std::string& PastaLocal,
                                                      const std::string& EnderecoBase) {
    const std::string cidade = NomeSeguro(
        rtl::UpperCase(GetCitySection(Engine.Cidade(), Engine.ArquivoLocais(), Engine.Ambiente())));
    const std::string colecao =
        NomeSeguro(rtl::UpperCase(Engine.ConfiguracoesWebService().CollectionName()));
    // The storage answers a package that does not exist with an "AccessDenied" document; no
    // answer at all is a failed probe.
    auto sondar = [&](const std::string& aNome) -> std::optional<std::string> {
        try {
            return Engine.GetGov().DownloadAnswer(EnderecoBase + Pacote(SegmentoUrl(aNome)), -1);
        } catch (const EBaltrixError&) {
            return std::nullopt;
        }
    };
    auto negado = [](const std::string& aResposta) {
        return rtl::ContainsText(aResposta, "AccessDenied");
    };

    const std::optional<std::string> respostaCidade = sondar(cidade);
    if (respostaCidade && !negado(*respostaCidade)) return cidade;
    const std::optional<std::string> respostaColecao = sondar(colecao);
    if (respostaCidade) {
        if (!respostaColecao || negado(*respostaColecao)) return std::string();
        // The city once had a package of its own: its folder is stale now.
        rtl::RemoveTree(rtl::JoinPath(PastaLocal, cidade));
        return colecao;
    }
    if (respostaColecao) return colecao;
    throw rtl::Exception("Erro ao realizar download do arquivo: " +
                         baltrix::UrlForMessages(EnderecoBase) + colecao + ".zip");
}

void TkvoAtualizarAquivosNFSe::AtualizarArquivosIni(TkvoCustomNFSe& Engine) {
    const std::string base = EnderecoArquivos(Engine);
    struct Arquivo {
        std::string caminho;
        const char* pacote;
        const char* marcador;
    };
    const std::vector<Arquivo> arquivos = {
        {Engine.ArquivoLocais(), "nfseLocais", "CollectionName"},
        {Engine.ArquivoServidoresHom(), "nfseServidoresHom", "NFSe="},
        {Engine.ArquivoServidoresProd(), "nfseServidoresProd", "NFSe="},
    };
    ExecutarPeca(Engine, "Erro ao atualizar os Arquivos Inis, Erro: ", [&](TrocaPeca& troca) {
        for (const Arquivo& arquivo : arquivos) {
            troca.Trocar(arquivo.caminho, base + Pacote(arquivo.pacote), true);
            if (!rtl::ContainsText(rtl::ReadTextFile(arquivo.caminho), arquivo.marcador))
                throw rtl::EAbort();
        }
    });
}

void TkvoAtualizarAquivosNFSe::AtualizarTemplates(TkvoCustomNFSe& Engine) {
    if (FluxoEnviarRemessa(Engine)) return;
    const std::string base = EnderecoArquivos(Engine);
    ExecutarPeca(Engine, "Erro ao atualizar os Templates, Erro: ", [&](TrocaPeca& troca) {
        TrocarPacoteDaCidade(*this, troca, Engine, Pasta(Engine.DiretorioTemplates()),
                             base + "Templates/");
        troca.Trocar(ArquivoEmArquivos(Engine, "Templates/ElementosPermitidos.bin"),
                     base + "Templates/" + Pacote("ElementosPermitidos"), true);
        troca.Trocar(ArquivoEmArquivos(Engine, "Templates/ElementosPermitidos.txt"),
                     base + "Templates/" + Pacote("ElementosPermitidosTxt"), true);
    });
}

void TkvoAtualizarAquivosNFSe::AtualizarEsquemas(TkvoCustomNFSe& Engine) {
    const std::string base = EnderecoArquivos(Engine);
    ExecutarPeca(Engine, "Erro ao atualizar os Esquemas, Erro: ", [&](TrocaPeca& troca) {
        const std::string esquemas = Pasta(Engine.DiretorioEsquemas());
        const std::string nome =
            TrocarPacoteDaCidade(*this, troca, Engine, esquemas, base + "Esquemas/");
        if (nome != "NACIONAL" && PossuiVersaoLayoutNacional(Engine))
            troca.Trocar(esquemas + "Nacional", base + "Esquemas/" + Pacote("NACIONAL"), false);
    });
}

void TkvoAtualizarAquivosNFSe::AtualizarScripts(TkvoCustomNFSe& Engine) {
    const std::string base = EnderecoArquivos(Engine);
    ExecutarPeca(Engine, "Erro ao atualizar os Scripts, Erro: ", [&](TrocaPeca& troca) {
        const std::string scripts = Pasta(Engine.DiretorioTemplates() + "../Scripts");
        if (!rtl::ForceDirectories(scripts))
            throw rtl::EInOutError("Não foi possível criar a pasta " + scripts + ".");
        TrocarPacoteDaCidade(*this, troca, Engine, scripts, base + "Scripts/");
        troca.Trocar(scripts + "COMUNS", base + "Scripts/" + Pacote("COMUNS"), false);
    });
}

void TkvoAtualizarAquivosNFSe::AtualizarArquivosOrfeno(TkvoCustomNFSe& Engine) {
    const std::string base = EnderecoArquivos(Engine);
    ExecutarPeca(Engine, "Erro ao atualizar os arquivos do Orfeno, Erro: ", [&](TrocaPeca& troca) {
        troca.Trocar(Pasta(Engine.DiretorioEsquemas()) + "Orfeno",
                     base + "Esquemas/" + Pacote("ORFENO"), false);
    });
}

void TkvoAtualizarAquivosNFSe::AtualizarImpressao(TkvoCustomNFSe& Engine) {
    if (FluxoEnviarRemessa(Engine)) return;
    const std::string base = EnderecoArquivos(Engine);
    ExecutarPeca(
        Engine, "Erro ao atualizar os arquivos de impressão, Erro: ", [&](TrocaPeca& troca) {
            const std::string impressao = Pasta(Engine.DiretorioTemplates() + "Impressao");
            if (!rtl::ForceDirectories(impressao))
                throw rtl::EInOutError("Não foi possível criar a pasta " + impressao + ".");
            if (UsaRtmNacional(Engine)) {
                troca.Trocar(impressao + "Nacional", base + "Impressao/" + Pacote("NACIONAL"),
                             false);
                troca.Trocar(Pasta(Engine.DiretorioEsquemas()) + "Nacional",
                             base + "Esquemas/" + Pacote("NACIONAL"), false);
            } else {
                TrocarPacoteDaCidade(*this, troca, Engine, impressao, base + "Impressao/");
            }
            const std::string brasoes = impressao + "Brasoes/";
            if (!rtl::ForceDirectories(brasoes))
                throw rtl::EInOutError("Não foi possível criar a pasta " + brasoes + ".");
            const std::string cidade = NomeSeguro(Engine.Cidade());
            troca.Trocar(brasoes + cidade + ".jpg",
                         base + "Brasoes/" + Pacote(SegmentoUrl(rtl::UpperCase(cidade))), true);
            // Print files already fetched keep their new version when a later one fails.
            for (const char* arquivo : kArquivosImpressao) {
                const std::string pacote = rtl::UpperCase(rtl::ChangeFileExt(arquivo, ""));
                troca.Trocar(impressao + arquivo, base + "Impressao/" + Pacote(SegmentoUrl(pacote)),
                             true);
                troca.Confirmar();
            }
        });
}

void TkvoAtualizarAquivosNFSe::AtualizarCompleto(TkvoCustomNFSe& Engine) {
    const std::string base = EnderecoArquivos(Engine);
    for (const char* pasta : {"Templates", "Esquemas", "Scripts"}) {
        const std::string mensagem = std::string("Erro ao atualizar ") + pasta + ": ";
        ExecutarPeca(Engine, mensagem, [&](TrocaPeca& troca) {
            const std::string alvo = ArquivoEmArquivos(Engine, pasta);
            troca.Trocar(alvo, base + Pacote(pasta), false);
            if (!rtl::DirectoryExists(alvo))
                throw EkvoException("Não foi possível realizar o download do arquivo: " +
                                    baltrix::UrlForMessages(base) + Pacote(pasta));
        });
    }
}

}  // namespace kvo
