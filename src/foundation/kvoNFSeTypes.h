// Small enumerations shared by the foundation and the engine.
#pragma once

namespace kvo {

// Kind of resource file looked up in the templates or schemas folders.
enum TkvoTipoRecurso {
    strEsquema = 0,    // an XSD schema
    strTemplate = 1,   // a request template
    strImpressao = 2,  // a print resource (templates folder, "Impressao/")
};

// The engine's environment. The COM interface and the configuration file number the same
// environments 1 and 2.
enum TAmbienteKind {
    akProducao = 0,
    akHomologacao = 1,
};

// Certificate store kind. The COM interface orders the same kinds differently.
enum TCertificadoKind {
    ckMemory = 0,
    ckLocalMachine = 1,
    ckFile = 2,
    ckActiveDiretory = 3,
    ckSmartCard = 4,
};

}  // namespace kvo
