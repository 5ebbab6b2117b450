// Helpers shared by the engine, framework and API tests: the message (and class) of an expected
// exception, and an engine pointed at a private copy of an Arquivos tree.
#pragma once

#include <string>

#include "engine/kvoNFSeGov.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeTypes.h"

namespace kvo::testing {

// The message of the exception of class E that f raises; "<no exception>" when it raises none.
template <class E, class F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// "Class: message" of the system exception f raises, so that a test checks both; "<no
// exception>" when it raises none.
template <class F>
std::string FailureOf(F&& f) {
    try {
        f();
    } catch (const kvoNFSeException::EkvoException& e) {
        return std::string(e.ClassName()) + ": " + e.what();
    }
    return "<no exception>";
}

// Every file and folder setting of the engine taken from dir (an Arquivos tree ending in "/").
inline void PointEngineAt(TkvoNFSeGov& engine, const std::string& dir) {
    engine.SetArquivos(dir);
    engine.SetArquivoServidoresProd(dir + "nfseServidoresProd.ini");
    engine.SetArquivoServidoresHom(dir + "nfseServidoresHom.ini");
    engine.SetDiretorioEsquemas(dir + "Esquemas");
    engine.SetDiretorioTemplates(dir + "Templates");
    engine.SetDiretorioLogErro(dir + "LogErro");
    engine.SetDiretorioLog(dir + "Log");
}

}  // namespace kvo::testing
