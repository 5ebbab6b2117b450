// "AtualizarArquivosNFSe": refreshes the component's data files (city settings, servers files,
// templates, schemas, converter scripts, print files) from the download location
// CaminhoArquivosS3, one ZIP package per piece. A piece moves its current folders and files
// aside (name + "Bkp"), fetches each package into place and, when anything of it fails, puts
// its backups back and reports the piece's message.
#pragma once

#include <string>

#include "engine/kvoCollection.h"

namespace kvo {

class TkvoAtualizarAquivosNFSe : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoAtualizarAquivosNFSe)

    // The package to fetch for the city into PastaLocal: the city's section name, else its
    // collection's name (both in upper case), probed at EnderecoBase; empty when neither
    // has one. Neither answering at all raises "Erro ao realizar download do arquivo: …".
    virtual std::string ObterNomePacote(TkvoCustomNFSe& Engine, const std::string& PastaLocal,
                                        const std::string& EnderecoBase);
    // The three whole folders Templates, Esquemas and Scripts (mode mkCompleto).
    virtual void AtualizarCompleto(TkvoCustomNFSe& Engine);
    // The pieces of the active city (mode mkParcial).
    virtual void AtualizarTemplates(TkvoCustomNFSe& Engine);
    virtual void AtualizarEsquemas(TkvoCustomNFSe& Engine);
    virtual void AtualizarScripts(TkvoCustomNFSe& Engine);
    // The city settings and the two servers files; each must carry its marker.
    virtual void AtualizarArquivosIni(TkvoCustomNFSe& Engine);
    virtual void AtualizarArquivosOrfeno(TkvoCustomNFSe& Engine);
    virtual void AtualizarImpressao(TkvoCustomNFSe& Engine);

protected:
    // The settings files first, the city settings reloaded, then the pieces of the mode.
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The city key "FluxoEnviar" contains "Remessa" (an upload-only city).
bool FluxoEnviarRemessa(TkvoCustomNFSe& Engine);
// The city key "Nacional_UsarRtm" is "1".
bool UsaRtmNacional(TkvoCustomNFSe& Engine);
// The city key "Nacional_VersaoLayout", trimmed, is neither empty nor "0".
bool PossuiVersaoLayoutNacional(TkvoCustomNFSe& Engine);

}  // namespace kvo
