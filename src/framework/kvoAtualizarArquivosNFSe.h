// "AtualizarArquivosNFSe": the command that refreshes the component's data files (city settings,
// servers files, schemas, templates, scripts) from the configured download location. The
// updater itself is not part of this build: the command is in every table so the alias resolves,
// and it refuses with the system's error.
#pragma once

#include "engine/kvoCollection.h"

namespace kvo {

class TkvoAtualizarAquivosNFSe : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoAtualizarAquivosNFSe)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
