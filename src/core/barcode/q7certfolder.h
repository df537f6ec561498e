#pragma once
// The certificate folder of one Q7 run: "<root>Cert_yyyymmddHHMMSS/" with the certificate
// import list "ASSOCIATECERT_IMPORT_TEMPLATE.csv" and one ".cer" file per merchant whose
// certificate the device returned. At the end of a run with certificates the folder is packed
// into "<folder>.zip" and removed; a run without certificates removes it.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

constexpr const char* kQ7ImportListName = "ASSOCIATECERT_IMPORT_TEMPLATE.csv";

class Q7CertificateFolder {
public:
    Q7CertificateFolder() = default;
    ~Q7CertificateFolder();
    Q7CertificateFolder(const Q7CertificateFolder&) = delete;
    Q7CertificateFolder& operator=(const Q7CertificateFolder&) = delete;

    // Makes root + "Cert_<time>/" (with missing parents) and starts the import list with its
    // title line. False with "打开文件失败, %s [%s]" when the list cannot be created.
    bool Create(const std::string& root, const std::tm& localTime, std::string& error);
    bool IsOpen() const { return list_ != nullptr; }
    // The folder path, ending with "/".
    const std::string& Path() const { return path_; }
    // The archive the folder is packed into: the folder path without its final "/" + ".zip".
    std::string ZipPath() const;

    // Writes a certificate as a new "<merchant>.cer" (WriteNewCertFile: never over another
    // terminal's file; the serial number names it when the merchant number gives no name) and
    // adds its line, naming the file written, to the import list. False with the page's
    // message on failure, also for an empty certificate.
    bool AddCertificate(const std::string& merchantNumber, const std::string& serialNumber,
                        const std::vector<uint8_t>& certificate, std::string& error);
    int CertificateCount() const { return certificates_; }

    // Closes the import list. With exported set the folder is packed and removed (false with
    // "zip压缩失败..." when packing fails: the folder stays, a partial archive is removed);
    // otherwise the folder is removed.
    bool Finish(bool exported, std::string& error);

private:
    void CloseList();

    std::string path_;
    std::FILE* list_ = nullptr;
    int certificates_ = 0;
};
