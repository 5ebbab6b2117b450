// What the unified _ViaProxy commands share when they run a plain command of the active
// collection and read its answer: passing the Extras on, the header switch, node tests that
// never raise on text that is not XML, and the line-break marker of the unified text.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

class TkvoCollectionItem;
class TkvoCustomNFSe;

// The engine a command runs with; a command run without one raises EkvoNFSeCheckParams.
TkvoCustomNFSe& EngineDoComando(TkvoCustomNFSe* aVisitor);
// aDestino's "Extras" becomes aOrigem's, when aDestino has such a parameter.
void RepassarExtras(const TkvoCollectionItem& aOrigem, TkvoCollectionItem& aDestino);
// The Extras entry "Cabecalho" of aComando is "true" (letter case ignored).
bool PedeCabecalho(const TkvoCollectionItem& aComando);
// True when aXml is XML text and aXPath selects a node in it; false for text that does not
// parse.
bool ExisteNoXml(std::string_view aXml, std::string_view aXPath);
// The provider's line-break text (the engine's "RetornaStringQuebraDeLinha") turned back into
// the line delimiter of the print settings, letter case ignored, when both are set.
std::string RestaurarDelimitadorLinha(TkvoCustomNFSe& aVisitor, const std::string& aXml);

}  // namespace kvo
