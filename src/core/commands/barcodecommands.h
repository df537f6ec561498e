#pragma once
// The barcode template device's text commands (0xB0..0xB6) as operations: each builds its
// request text, sends it with CmdTextCommand (at least 9000 ms, not retried) and reads the
// answer values. Return codes are those of the command layer; a missing answer value is
// reported as CMD_BAD_ANSWER where the operation cannot go on without it.
//
// Contents travel as Base64 blocks: 0xB0 announces a content (type, name, size and the Base64
// SHA-256 digest) and 0xB1 carries it (CmdUploadText); 0xB3 announces a parameter set the
// device sends back and 0xB4 reads it (CmdDownloadText).
#include "link/commlink.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kCodeBarcodeBeginDownload = 0xB0;
constexpr uint8_t kCodeBarcodeDownloadBlock = 0xB1;
constexpr uint8_t kCodeBarcodeListTemplates = 0xB2;
constexpr uint8_t kCodeBarcodeBeginUpload = 0xB3;
constexpr uint8_t kCodeBarcodeUploadBlock = 0xB4;
constexpr uint8_t kCodeBarcodeDownloadKeys = 0xB5;
constexpr uint8_t kCodeBarcodeExportKey = 0xB6;

constexpr uint32_t kBarcodeCommandTimeoutMs = 9000;

// Content types of 0xB0 and 0xB3.
constexpr char kBarcodeLayoutType = '0';
constexpr char kBarcodeParamType = '1';

// Export kinds of 0xB6.
constexpr int kBarcodeExportPublicKey = 0;
constexpr int kBarcodeExportCertificate = 1;

// The Base64 text (44 characters) of the SHA-256 digest of content.
std::string BarcodeContentHash(const std::string& content);

// 0xB0: announces a content; packSize receives the answer's pack_size (0 when absent or not a
// number, which the block sender reads as its default).
int32_t CmdBarcodeBeginDownload(COMM_LINK* link, char type, const std::string& name,
                                const std::string& content, uint32_t& packSize);

// 0xB1 blocks of ((pack size - 100) / 4) * 3 content bytes; see CmdUploadText.
int32_t CmdBarcodeDownloadBlocks(COMM_LINK* link, const std::string& content, uint32_t packSize);

// 0xB2: the template names of temp_names, split at "|" with empty parts left out.
int32_t CmdBarcodeListTemplates(COMM_LINK* link, std::vector<std::string>& names);

// 0xB3: announces an upload; the answer's file_size and hash texts, "" when absent.
int32_t CmdBarcodeBeginUpload(COMM_LINK* link, char type, const std::string& name,
                              std::string& fileSize, std::string& hash);

// 0xB4 blocks of 8000 until pack_mark "1"; see CmdDownloadText.
int32_t CmdBarcodeUploadBlocks(COMM_LINK* link, uint32_t fileSize, std::string& content);

// 0xB5: the merchant keys, "<cert_id>..</cert_id><public_key>..</public_key><private_key>..
// </private_key>".
int32_t CmdBarcodeDownloadKeys(COMM_LINK* link, const std::string& certId,
                               const std::string& publicKey, const std::string& privateKey);

// 0xB6: asks for the public key (kBarcodeExportPublicKey) or its certificate; pubData
// receives the answer's pub_data (Base64 text, possibly empty).
int32_t CmdBarcodeExportKey(COMM_LINK* link, int kind, const std::string& certId,
                            std::string& pubData);

// The names of a temp_names value: "a||b|" gives a and b.
std::vector<std::string> SplitTemplateNames(const std::string& value);
