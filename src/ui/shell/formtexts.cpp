/*
 * Supplies the captions of named controls in Chinese or English from one table keyed by object
 * name. FormText scans the table from the top with a case-sensitive comparison and picks the
 * column of the active language on each call. It falls back to the name itself when no entry
 * matches. The pages name their controls with the same strings they pass here, so a renamed
 * control needs its entry renamed too, or it shows its raw name.
 */
#include "ui/shell/formtexts.h"

#include "common/strings.h"

#include <cstring>

namespace {

// One row of the table: a key and its two captions, all UTF-8 string literals that live for the
// whole run.
struct FormTextEntry {
    // The object name, or a dotted key such as "lvPorts.port" that names a part of a control, such
    // as a list column or item.
    const char* name;
    // Used for every language other than English.
    const char* chinese;
    // Used only when ActiveLanguage() equals kLanguageEnglish.
    const char* english;
};

// Searched in order, so if a name appears twice the first entry wins. A '&' before a letter marks
// the Qt keyboard mnemonic ("&Refresh" underlines R). The filter entries keep a description and a
// pattern joined by '|'. memParamDesc holds a whole multi-line help text with the same line
// structure in both languages.
constexpr FormTextEntry kFormTexts[] = {
    // Tab sheets of the main window.
    {"TabSheet2", "下载", "Download"},
    {"tabBarcodeDevice", "扫码设备(新)", "Barcode Device (New)"},
    {"tabAppKeyDownload", "应用密钥下载", "Application Keys"},
    {"tabSN", "序列号下载", "Serial Number"},
    {"tsReadConfig", "读配置", "Read Configuration"},
    {"TabSheetClearPassword", "密码清除", "Password Clear"},
    {"TabSheetOther", "其它", "Other"},
    {"tabQ7", "扫码设备", "Barcode Device"},
    {"tabBootDev", "USB下载", "USB Download"},
    {"tsPCSCDownload", "PCSC下载", "PC/SC Download"},
    {"tabYC3121", "YC3121", "YC3121"},
    {"tsAuthTamper", "清攻击授权", "Tamper Authorisation"},
    {"tsPCBATest", "PCBA测试", "PCBA Test"},
    {"tabParam", "应用程序参数", "Application Parameters"},
    // The camera licence on the page "其它".
    {"BitBtn1", "下载摄像头License", "Download camera licence"},
    {"lblSSID", "SSID:", "SSID:"},
    {"lblPassword", "密码:", "Password:"},
    // USB boot page and its device rows.
    {"lblBootPath", "Bin文件:", "Bin file:"},
    {"chkAllowReDown", "允许重复下载BOOT", "Allow BOOT download again"},
    {"btnStart", "下载", "Download"},
    {"btnEraseMpu", "擦MPU", "Erase MPU"},
    // Application parameter page.
    {"colParamName", "参数名称", "Parameter Name"},
    {"colParamValue", "参数值", "Parameter Value"},
    {"memParamDesc",
     "应用程序参数文件说明:\n"
     "参数文件是下载包中以\".txt\"结尾的文本文件。\"&.\"行之前每行为\"参数名=参数值\"，"
     "\"&.\"行之后每行为\"参数名=参数定义\"。\n"
     "参数定义:\n"
     "HIDE\n"
     "READ_ONLY\n"
     "STRING[最小长度, 最大长度]\n"
     "NUMBER[最小长度, 最大长度]\n"
     "HEX[最小长度, 最大长度]\n"
     "INT[最小值,最大值]\n"
     "BOOLEAN[TRUE值，FALSE值]\n"
     "SELECT[候选1，候选2，候选N]\n"
     "SELECT[候选1=1，候选2=2，候选N=N]\n",
     "Application parameter files:\n"
     "A parameter file is a text file of the package whose name ends in \".txt\". Lines "
     "before the line \"&.\" are \"name=value\", lines after it \"name=definition\".\n"
     "Definitions:\n"
     "HIDE\n"
     "READ_ONLY\n"
     "STRING[min length, max length]\n"
     "NUMBER[min length, max length]\n"
     "HEX[min length, max length]\n"
     "INT[min value,max value]\n"
     "BOOLEAN[TRUE value,FALSE value]\n"
     "SELECT[candidate 1,candidate 2,candidate N]\n"
     "SELECT[candidate 1=1,candidate 2=2,candidate N=N]\n"},
    // Communication bar.
    {"grpCommunication", "通讯设置", "Communication"},
    {"rbUseSerailPort", "串口下载", "Serial Port"},
    {"rbUseNetwork", "网络下载", "Network"},
    {"lblBaudrate", "波特率", "Baud Rate"},
    {"btnSearchPos", "搜索", "Search"},
    // Download page.
    {"grpPosInfo", "POS信息", "POS Information"},
    {"btnRefresh", "刷新(&R)", "&Refresh"},
    {"btnDelete", "删除(&D)", "&Delete"},
    {"btnCleanPSW1", "密码清除", "Password Clear"},
    {"GroupBox8", "其它参数", "Other Options"},
    {"chkSettime", "同步时间", "Sync Time"},
    {"chkSetCID", "设置CID", "Set CID"},
    {"chkWriteSnDB", "写数据库", "Write Database"},
    {"chkFlowNum", "流程号", "Flow Number"},
    {"chkDownBatteryId", "电池标识", "Battery ID"},
    {"chkWriteAppLog", "写日志", "Write Log"},
    {"chkDownVsim", "VSIM下载", "VSIM Download"},
    {"lblOrderId", "订单号", "Order ID"},
    {"finishNone", "下载后无动作", "No Action After Download"},
    {"finishPowerOff", "下载后关机", "Power Off After Download"},
    {"finishReboot", "下载后重启", "Restart After Download"},
    {"btnClose", "关闭下载包(&C)", "&Close Package"},
    {"btnOpen", "打开下载包(&O)", "&Open Package"},
    {"btnSave", "保存下载包(&T)", "Save Package (&T)"},
    {"btnSaveAs", "另存下载包(&A)", "Save Package &As"},
    {"BtnBatchDownload", "批量下载(&B)", "&Batch Download"},
    {"btnMoreDownload", "更多下载(&M)", "&More Download"},
    {"StatusBar1", "双击此处可快速复制提示信息", "Double-click here to copy the message"},
    // Identity page.
    {"dbDownloadInfo", "下载操作", "Write"},
    {"lblModel", "终端型号", "Model"},
    {"lblSNFormat", "SN格式", "SN format"},
    {"chkType", "机型", "Model"},
    {"chkSN", "SN", "SN"},
    {"chkPN", "PN/CSN/KSN", "PN/CSN/KSN"},
    {"chkCustom", "客户信息", "Customer"},
    {"chkUMSCode", "银联二维码", "UnionPay QR code"},
    {"chkCSN", "CSN", "CSN"},
    {"chkSimID", "SIM卡ID", "SIM card ID"},
    {"cbBatterySN", "电池序列号", "Battery SN"},
    {"chkBatteryId", "电池标识", "Battery ID"},
    {"chkBoisParts", "主板散件", "Board only"},
    {"chkMac1", "MAC1", "MAC1"},
    {"chkMac2", "MAC2", "MAC2"},
    {"chkAutoMAC", "自动分配MAC", "Allocate MACs"},
    {"chkBluetoothMac", "蓝牙MAC", "Bluetooth MAC"},
    {"chkBluetoothName", "蓝牙名称", "Bluetooth name"},
    {"chkImei", "IMEI", "IMEI"},
    {"chkFirmwareId", "固件标识", "Firmware ID"},
    {"chkPayUrl", "支付URL", "Payment URL"},
    {"chkBarcodeSolution", "二维码方案", "Barcode solution"},
    {"chkSNAppId", "APPID", "APPID"},
    {"chkCheckFID", "校验固件标识", "Check firmware ID"},
    {"chkBarcodeActive", "二维码识别激活", "Barcode activation"},
    {"chkBarcodeActiveUrl", "二维码激活URL", "Activation URL"},
    {"chkSNDownVsim", "VSIM下载", "VSIM download"},
    {"chkCID", "设置CID", "Set CID"},
    {"chkSyncAuthPubKey", "同步认证公钥", "Sync authentication key"},
    {"chkWriteDB", "写数据库", "Write database"},
    {"chkPrintLabel", "打印标签", "Print label"},
    {"chkSetTime1", "同步时间", "Sync Time"},
    {"chkAutoCOM", "自动查找串口", "Find the port"},
    {"rgAutoFill", "自动填充", "Auto-fill"},
    {"rgAutoFill0", "不查找", "No look-up"},
    {"rgAutoFill1", "查找SN获取PN/CSN/KSN", "PN/CSN/KSN from SN"},
    {"rgAutoFill2", "查找PN/CSN/KSN获取SN", "SN from PN/CSN/KSN"},
    {"btnSetSN", "下载(&D)", "&Download"},
    {"btnReadFID", "从固件读", "From firmware"},
    {"SpeedButton1", "...", "..."},
    {"chkSearchSN", "反查SN", "SN from QR code"},
    {"btnSearchSnPath", "点此选择文件", "Choose a file"},
    {"dlgOpenFirmware", "打开固件文件", "Open Firmware File"},
    {"dlgFirmwareFilter", "固件文件(*.img)|*.img", "Firmware Files(*.img)|*.img"},
    {"dlgTextFilter", "Text Files(*.txt)|*.txt", "Text Files(*.txt)|*.txt"},
    {"dlgDataFilter", "Data Files(*.txt;*.csv;*.xls;*.xlsx)|*.txt; *.csv; *.xls; *.xlsx", "Data Files(*.txt;*.csv;*.xls;*.xlsx)|*.txt; *.csv; *.xls; *.xlsx"},
    // Main window menu.
    {"mnuPages", "页面(&P)", "&Pages"},
    // Card-information group of the identity page.
    {"lblCardSN", "卡号", "Card number"},
    {"lblCardCustomerName", "客户名称", "Customer"},
    {"lblValidTime", "有效期", "Valid until"},
    {"lblCardCID", "CID", "CID"},
    // "More download" window.
    {"TfrmMoreDownloadForm", "更多下载", "More Download"},
    {"chkTermType", "机型", "Model"},
    {"chkBMac", "蓝牙MAC", "Bluetooth MAC"},
    {"btnDownload", "开始下载(&S)", "&Start Download"},
    {"btnCancle", "关闭(&C)", "&Close"},
    // Progress dialog.
    {"TfrmProcessDlg", "处理进度", "Progress"},
    {"btnStopJob", "终止(&S)", "&Stop"},
    // Read-configuration page.
    {"rbDownFromPos", "从POS读取", "Read from the POS"},
    {"rbDownFromDB", "从数据库查询", "Query the database"},
    {"chkRCPrintLable", "打印标签", "Print label"},
    {"btnCopyResult", "复制结果", "Copy result"},
    {"lvRCShowConfig.port", "端口", "Port"},
    {"lvRCShowConfig.status", "状态", "Status"},
    {"lvRCShowConfig.model", "机型", "Model"},
    {"lvRCShowConfig.sn", "序列号", "Serial number"},
    {"lvRCShowConfig.time", "时间", "Time"},
    {"lvRCDetails.name", "名称", "Name"},
    {"lvRCDetails.data", "数据", "Data"},
    // Application-key page.
    {"chkAppId", "APPID", "APPID"},
    {"lvPorts.port", "端口", "Port"},
    {"lvPorts.status", "状态", "Status"},
    {"lvPorts.time", "时间", "Time"},
    {"lvPorts.model", "机型", "Model"},
    {"lvPorts.sn", "序列号", "Serial number"},
    {"lvPorts.pn", "客户序列号", "Customer serial number"},
    {"lvPorts.appid", "应用标识", "Application ID"},
    // Q7 barcode device page.
    {"grpUnionPay", "动态二维码", "Dynamic QR Code"},
    {"chkMerchantID", "商户号(15)", "Merchant ID (15)"},
    {"chkContent", "二维码内容", "QR code content"},
    {"chkAcquireID", "机构号", "Acquirer ID"},
    {"chkTradeAmount", "交易金额(元)", "Trade amount (yuan)"},
    {"chkPayTimeout", "支付超时时间(分钟）", "Payment time-out (minutes)"},
    {"chkNoticeAddress", "交易通知地址", "Notice address"},
    {"chkMerchantType", "商户类型", "Merchant type"},
    {"chkBusinessCode", "业务代码", "Business code"},
    {"chkBillNumber", "账单号码", "Bill number"},
    {"chkTerminalId", "终端号", "Terminal ID"},
    {"chkMerchantNum", "商户编号(30)", "Merchant number (30)"},
    {"chkStoresNo", "门店编号(30)", "Store number (30)"},
    {"chkPayLogoBmp0", "支付LOGO图标(bmp格式、25*25)", "Pay logo (bmp, 25*25)"},
    {"chkAcquirerName0", "机构简称(限10个汉字)", "Acquirer short name (10 Chinese characters)"},
    {"chkMerchantName0", "商户简称(限10个汉字)", "Merchant short name (10 Chinese characters)"},
    {"grpStatic1", "静态二维码1", "Static QR Code 1"},
    {"chkPayAddress1", "支付地址", "Pay address"},
    {"chkPayLogoBmp1", "支付LOGO图标(bmp格式、25*25)", "Pay logo (bmp, 25*25)"},
    {"chkAcquirerName1", "收单机构名称(限10个汉字)", "Acquirer name (10 Chinese characters)"},
    {"chkMerchantName1", "商户名称(限10个汉字)", "Merchant name (10 Chinese characters)"},
    {"grpStatic2", "静态二维码2", "Static QR Code 2"},
    {"chkPayAddress2", "支付地址", "Pay address"},
    {"chkPayLogoBmp2", "支付LOGO图标(bmp格式、25*25)", "Pay logo (bmp, 25*25)"},
    {"chkAcquirerName2", "收单机构名称(限10个汉字)", "Acquirer name (10 Chinese characters)"},
    {"chkMerchantName2", "商户名称(限10个汉字)", "Merchant name (10 Chinese characters)"},
    {"grpStatic3", "静态二维码3", "Static QR Code 3"},
    {"chkPayAddress3", "支付地址", "Pay address"},
    {"chkPayLogoBmp3", "支付LOGO图标(bmp格式、25*25)", "Pay logo (bmp, 25*25)"},
    {"chkAcquirerName3", "收单机构名称(限10个汉字)", "Acquirer name (10 Chinese characters)"},
    {"chkMerchantName3", "商户名称(限10个汉字)", "Merchant name (10 Chinese characters)"},
    {"btnPayLogoPath0", "...", "..."},
    {"btnPayLogoPath1", "...", "..."},
    {"btnPayLogoPath2", "...", "..."},
    {"btnPayLogoPath3", "...", "..."},
    {"chkTime", "时钟", "Clock"},
    {"chkSystemTime", "取系统时间", "System time"},
    {"chkBatchPath", "商户批量文件", "Merchant batch file"},
    {"btnBatchPath", "...", "..."},
    {"btnDownBatchTemp", "文件模版", "File Template"},
    {"chkPublicKeyExport", "生成商户证书地址", "Merchant certificate folder"},
    {"btnPublicKeyExportPath", "...", "..."},
    {"btnStartBatchDown", "开始下载(&S)", "&Start Download"},
    {"btnEndBatchDown", "结束批量下载(&E)", "&End Batch Download"},
    {"btnQ7Read", "读取(&R)", "&Read"},
    // YC3121 page.
    {"yc3121.btnStart", "启动", "Start"},
    {"yc3121.btnStop", "停止", "Stop"},
    {"yc3121.lvPorts.successes", "下载成功数", "Downloads"},
    // PCBA test page.
    {"grpItems", "测试项", "Test items"},
    {"chkAll", "全选", "Select all"},
    {"chkFilterCom", "过滤串口", "Filter ports"},
    {"lvDatas.port", "端口", "Port"},
    {"lvDatas.status", "状态", "Status"},
    {"lvDatas.processNo", "流程号", "Process number"},
    {"lvDatas.description", "描述", "Description"},
    // Barcode template device page.
    {"btnTemplateLoad", "加载", "Load"},
    {"btnTemplateClear", "清除", "Clear"},
    {"btnExportTemp", "导出", "Export"},
    {"sbRefresh", "刷新", "Refresh"},
    {"btnLoadData", "加载数据", "Load data"},
    {"btnFirst", "|<", "|<"},
    {"btnPrevious", "<", "<"},
    {"btnNext", ">", ">"},
    {"btnLast", ">|", ">|"},
    {"btnJump", "跳转", "Go"},
    {"btnBarcodeDownload", "下载", "Download"},
    {"btnBootLogo", "...", "..."},
    {"chkBootLogo", "开机Logo", "Boot logo"},
    {"chkTimeDate", "同步时钟", "Set clock"},
    {"cbbExpPubType.0", "不导出", "No export"},
    {"cbbExpPubType.1", "导出公钥", "Export public key"},
    {"cbbExpPubType.2", "导出公钥证书", "Export certificate"},
    {"vleBarcodeParams.key", "参数", "Parameter"},
    {"vleBarcodeParams.value", "值", "Value"},
};

} // namespace

// Returns the caption for objectName; for example, "btnRefresh" gives "刷新(&R)" or "&Refresh"
// depending on the language.
QString FormText(const char* objectName)
{
    // Read on each call, so later calls follow a language change, while captions already set on
    // controls keep the old language.
    const bool english = ActiveLanguage() == kLanguageEnglish;
    // A linear scan; a name with no entry costs a pass over the whole table.
    for (const FormTextEntry& entry : kFormTexts)
        if (std::strcmp(entry.name, objectName) == 0)
            return QString::fromUtf8(english ? entry.english : entry.chinese);
    // An unlisted name comes back unchanged, so a control named "btnX" shows "btnX".
    return QString::fromUtf8(objectName);
}
