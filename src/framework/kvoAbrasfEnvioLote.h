// The two commands of the ABRASF 1.0 collection that carry a batch of RPS to the
// municipality: "AssinarXML" builds and signs the batch request from a list of RPS, and
// "EnviarLoteRPS" posts it and, once the batch is accepted, leaves one print pointer file per
// RPS for the print register to find the RPS as sent.
#pragma once

#include <string>

#include "engine/kvoXMLItem.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

// Parameters "XML" (a ListaRps) and "NumeroLote". The result is the body of the send request
// ("RecepcionarLoteRps.xml" around the EnviarLoteRpsEnvio batch). A batch that should be
// signed and cannot be raises; it is never returned unsigned.
class TkvoAssinarXMLAbrasf : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLAbrasf)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Parameter "XML": the body to send, normally the result of "AssinarXML".
class TkvoEnviarLoteRPSAbrasf : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSAbrasf)

    std::string RetornaNomeServico() const override { return {}; }
    std::string RetornaPrefixoLog() const override { return "enviar_lote_rps_"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnRecepcionarLoteRps; }
    // The "XML" parameter as given (no validation, compaction or escaping), enveloped.
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The batch number, which names the logs of the send.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    // The send pipeline, then the pointer files of an accepted batch.
    void ProcessarEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // Lista becomes the pointer-file names of the batch XmlEnvio, one per RPS.
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;

    // The answer as the pointer-file step reads it: the XML it carries in CDATA or escaped.
    virtual std::string TratarXmlRetorno(TkvoCustomNFSe& Visitor, const std::string& Resposta);
    // With a protocol other than "0" in Resposta, writes the pointer files of XmlEnvio. The
    // municipality has accepted the batch by then: a pointer file that cannot be named or
    // written is recorded in the exception log and the answer still stands.
    virtual void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta);
    // The RPS of the sent batch whose pointer files are written (ListaRps/Rps).
    virtual std::string ComandoContagemRps() const;
    // The protocol in the answer.
    virtual std::string ComandoProtocolo() const;

protected:
    // The pointer files of the sent request XmlEnvio: its CDATA and embedded XML opened, named
    // by AntesEnvio and written next to the request's log.
    void GravarPonteiros(const std::string& XmlEnvio);
};

}  // namespace kvo
