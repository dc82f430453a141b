// Printf-style calls the compiler must refuse. Compiled once per case by ctest (see
// tests/CMakeLists.txt): the case "Matching" must compile, every other case must fail
// with a format error, so a format that stops being checked is noticed.
#include <string>

#include "dovo/xLogger.h"
#include "dovo/xText.h"
#include "launcher/QozPatchDlg.h"

void formatCalls(xLogger* log, CQozPatchDlg* dlg, const std::string& outside) {
    // Every form with a matching format, and outside text passed as plain text.
    log->log("%s: %d", "name", 42);
    log->logV("%u of %zu", 7u, size_t(9));
    log->log(GBK_FORMAT("已下载 %d 个"), 3);
    log->logV(GBK_FORMAT("下载 %s 失败"), "a.spk");
    dlg->statusf(GBK_FORMAT("连接到命名管道 %s ..."), "pipe");
    log->log(outside.c_str());
    log->logV(outside);
#if defined(CASE_LogWrongType)
    log->log("name: %s", 42);
#elif defined(CASE_LogVTooFewArguments)
    log->logV("%d of %d", 1);
#elif defined(CASE_LogTooManyArguments)
    log->log("%d", 1, 2);
#elif defined(CASE_StdStringForPercentS)
    log->log("%s", outside);
#elif defined(CASE_ConvertedFormatWrongType)
    log->log(GBK_FORMAT("已下载 %s 个"), 3);
#elif defined(CASE_StatusWrongType)
    dlg->statusf(GBK_FORMAT("收到未知的反馈信类型：%d"), "three");
#elif defined(CASE_OutsideTextAsFormat)
    log->log(outside.c_str(), 1);
#elif defined(CASE_ConvertedTextUnseen)
    log->log(GBK_TEXT("已下载 %d 个").c_str(), 3);
#endif
}
