/* A minimal complete host in C (C11): creates Trivela.kvoTrivela through the COM runtime,
 * loads a configuration file, lists the certificates and, given an RQ4 file, sends it, queries
 * the batch by its protocol and cancels the first invoice the query returned, printing every
 * return record. The server must be registered first (trivela-regsvr).
 *
 *   cc -std=c11 host.c $(pkg-config --cflags --libs trivela) -o host_c
 *   ./host_c CONFIG [RQ4]
 *
 * Exit status 0 when every call succeeded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "trivela/trivela.h"

/* BSTR <-> UTF-8 for the texts of this example (ASCII and Latin letters; a host with other
 * needs converts UTF-16 fully). */
static BSTR ToBstr(const char* text) {
    size_t n = strlen(text), i = 0, k = 0;
    OLECHAR* wide = malloc((n + 1) * sizeof(OLECHAR));
    BSTR result;
    if (!wide) return NULL;
    while (i < n) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x80) {
            wide[k++] = c;
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
            wide[k++] = (OLECHAR)(((c & 0x1F) << 6) | (text[i + 1] & 0x3F));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
            wide[k++] = (OLECHAR)(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) |
                                  (text[i + 2] & 0x3F));
            i += 3;
        } else {
            wide[k++] = 0xFFFD;
            i += 1;
        }
    }
    result = SysAllocStringLen(wide, (UINT)k);
    free(wide);
    return result;
}

/* Prints a BSTR as UTF-8 (characters of the Basic Multilingual Plane). */
static void PrintBstr(BSTR text) {
    UINT i, n = SysStringLen(text);
    for (i = 0; i < n; ++i) {
        unsigned c = text[i];
        if (c < 0x80) {
            putchar((int)c);
        } else if (c < 0x800) {
            putchar((int)(0xC0 | (c >> 6)));
            putchar((int)(0x80 | (c & 0x3F)));
        } else {
            putchar((int)(0xE0 | (c >> 12)));
            putchar((int)(0x80 | ((c >> 6) & 0x3F)));
            putchar((int)(0x80 | (c & 0x3F)));
        }
    }
}

static char* ReadFile(const char* path) {
    FILE* f = fopen(path, "rb");
    char* text;
    long size;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    text = malloc((size_t)size + 1);
    if (text && fread(text, 1, (size_t)size, f) != (size_t)size) {
        free(text);
        text = NULL;
    }
    if (text) text[size] = '\0';
    fclose(f);
    return text;
}

/* A failed member: its HRESULT and the description of the thread's error information. */
static int Failed(const char* member, HRESULT hr) {
    IErrorInfo* info = NULL;
    printf("%s falhou: HRESULT 0x%08X", member, (unsigned)hr);
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = NULL;
        info->lpVtbl->GetDescription(info, &description);
        printf(": ");
        PrintBstr(description);
        SysFreeString(description);
        info->lpVtbl->Release(info);
    }
    printf("\n");
    return 1;
}

/* Prints the records of RetornoWS and copies the protocol of the first record and the first
 * cancellation key (each into a buffer of 256 bytes, empty when none). */
static int PrintReturns(IkvoNFSe* nfse, char* protocolo, char* chave) {
    IkvoListRet* list = NULL;
    LONG count = 0, i;
    HRESULT hr = nfse->lpVtbl->get_RetornoWS(nfse, &list);
    protocolo[0] = chave[0] = '\0';
    if (FAILED(hr)) return Failed("RetornoWS", hr);
    if (!list) return 0;
    list->lpVtbl->Count(list, &count);
    printf("RetornoWS: %d item(ns)\n", (int)count);
    for (i = 0; i < count; ++i) {
        IkvoConverterX* item = NULL;
        BSTR status = NULL, motivo = NULL, numero = NULL, prot = NULL, ch = NULL;
        if (FAILED(list->lpVtbl->Items(list, i, &item))) continue;
        item->lpVtbl->get_Status(item, &status);
        item->lpVtbl->get_Motivo(item, &motivo);
        item->lpVtbl->get_NumeroNFSe(item, &numero);
        item->lpVtbl->get_Protocolo(item, &prot);
        item->lpVtbl->get_ChaveCancelamento(item, &ch);
        printf("  [%d] Status=", (int)i);
        PrintBstr(status);
        printf(" Motivo=");
        PrintBstr(motivo);
        printf(" NumeroNFSe=");
        PrintBstr(numero);
        printf(" Protocolo=");
        PrintBstr(prot);
        printf(" ChaveCancelamento=");
        PrintBstr(ch);
        printf("\n");
        /* The texts are ASCII: the protocol and the key come from the service. */
        if (i == 0 && SysStringLen(prot) < 256) {
            UINT k;
            for (k = 0; k < SysStringLen(prot); ++k) protocolo[k] = (char)prot[k];
            protocolo[SysStringLen(prot)] = '\0';
        }
        if (!chave[0] && SysStringLen(ch) > 0 && SysStringLen(ch) < 256) {
            UINT k;
            for (k = 0; k < SysStringLen(ch); ++k) chave[k] = (char)ch[k];
            chave[SysStringLen(ch)] = '\0';
        }
        SysFreeString(status);
        SysFreeString(motivo);
        SysFreeString(numero);
        SysFreeString(prot);
        SysFreeString(ch);
        item->lpVtbl->Release(item);
    }
    list->lpVtbl->Release(list);
    return 0;
}

static int Run(IkvoNFSe* nfse, const char* config, const char* rq4File) {
    char protocolo[256], chave[256];
    BSTR text = ToBstr(config), result = NULL;
    HRESULT hr = nfse->lpVtbl->LoadConfig(nfse, text);
    int status = 0;
    SysFreeString(text);
    if (FAILED(hr)) return Failed("LoadConfig", hr);
    nfse->lpVtbl->get_Cidade(nfse, &result);
    printf("LoadConfig: cidade ");
    PrintBstr(result);
    printf("\n");
    SysFreeString(result);
    result = NULL;

    hr = nfse->lpVtbl->ListarCertificados(nfse, &result);
    if (FAILED(hr)) return Failed("ListarCertificados", hr);
    printf("ListarCertificados: ");
    PrintBstr(result);
    printf("\n");
    SysFreeString(result);
    result = NULL;
    if (!rq4File) return 0;

    {
        char* rq4 = ReadFile(rq4File);
        if (!rq4) {
            printf("Não foi possível ler %s\n", rq4File);
            return 1;
        }
        text = ToBstr(rq4);
        free(rq4);
    }
    hr = nfse->lpVtbl->Enviar(nfse, text, &result);
    SysFreeString(text);
    if (FAILED(hr)) return Failed("Enviar", hr);
    printf("Enviar: ");
    PrintBstr(result);
    printf("\n");
    SysFreeString(result);
    result = NULL;
    if (PrintReturns(nfse, protocolo, chave)) return 1;

    if (protocolo[0]) {
        BSTR bProtocolo = ToBstr(protocolo);
        /* The last argument, aProtocolo, selects the batch query; the others stay empty. */
        hr = nfse->lpVtbl->Consultar(nfse, NULL, NULL, NULL, NULL, bProtocolo, &result);
        SysFreeString(bProtocolo);
        if (FAILED(hr)) return Failed("Consultar", hr);
        printf("Consultar (protocolo %s): ", protocolo);
        PrintBstr(result);
        printf("\n");
        SysFreeString(result);
        result = NULL;
        if (PrintReturns(nfse, protocolo, chave)) return 1;
    }
    if (chave[0]) {
        BSTR bChave = ToBstr(chave);
        hr = nfse->lpVtbl->CancelarNota(nfse, bChave);
        SysFreeString(bChave);
        if (FAILED(hr)) return Failed("CancelarNota", hr);
        printf("CancelarNota (%s)\n", chave);
        status = PrintReturns(nfse, protocolo, chave);
    }
    return status;
}

int main(int argc, char** argv) {
    static const OLECHAR progId[] = {'T', 'r', 'i', 'v', 'e', 'l', 'a', '.', 'k', 'v', 'o', 'T',
                                     'r', 'i', 'v', 'e', 'l', 'a', 0};
    CLSID clsid;
    IkvoNFSe* nfse = NULL;
    HRESULT hr;
    int status;
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "uso: %s CONFIGURACAO [RQ4]\n", argv[0]);
        return 2;
    }
    /* Every thread that uses COM objects initialises COM first. */
    hr = CoInitialize(NULL);
    if (FAILED(hr)) return Failed("CoInitialize", hr);
    hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) {
        CoUninitialize();
        return Failed("CLSIDFromProgID (registre com trivela-regsvr)", hr);
    }
    hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IkvoNFSe, (void**)&nfse);
    if (FAILED(hr)) {
        CoUninitialize();
        return Failed("CoCreateInstance", hr);
    }
    status = Run(nfse, argv[1], argc == 3 ? argv[2] : NULL);
    nfse->lpVtbl->Release(nfse);
    CoUninitialize();
    return status;
}
