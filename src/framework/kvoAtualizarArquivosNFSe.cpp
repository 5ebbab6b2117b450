#include "framework/kvoAtualizarArquivosNFSe.h"

#include "foundation/kvoNFSeException.h"

namespace kvo {

void TkvoAtualizarAquivosNFSe::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    throw EkvoNFSeOperacaoIndisponivelException(
        "A atualização dos arquivos do componente (AtualizarArquivosNFSe) não está disponível "
        "nesta versão do componente.");
}

}  // namespace kvo
