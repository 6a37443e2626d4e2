// Opening the results of a scan with 100,000 found videos and paging to the
// last page of the file list: the listing read from the result store, the
// type tree built, and only a page of rows made into widgets. The peer in
// the same run puts every row into a list widget at once, as a page without
// paging would. Peak memory is reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/store/result_store.h"
#include "ui/main/main_wnd.h"
#include "ui/main/results_model.h"
#include "ui/toolkit/toolkit_init.h"

namespace {

namespace fs = std::filesystem;

double PeakResidentMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A store of `count` found videos, as a deep scan of a full card leaves it.
struct FilledStore {
  fs::path folder;
  zelvo::CScanResultStore store;
  explicit FilledStore(uint32_t count) {
    std::string pattern = (fs::temp_directory_path() / "zelvo-results-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    if (store.OpenIn(folder, "File_Type_0_bench") != 0) std::abort();
    for (uint32_t i = 0; i < count; ++i) {
      zelvo::FoundFileRecord* r = store.AppendRecord();
      r->engineKind = static_cast<uint32_t>(zelvo::EngineKind::kCarved);
      r->state = 1;
      r->clusterBytes = zelvo::kCarvedClusterBytes;
      r->size = 4096ull * (i % 977 + 1);
      r->location = 2048ull + i * 8ull;
      char name[64];
      std::snprintf(name, sizeof name, "%08u.%s", i, i % 3 == 0 ? "mov" : "mp4");
      r->SetName(name);
    }
    store.Flush();
  }
  ~FilledStore() {
    store.Close();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::vector<zelvo::ui::FoundRow> List() {
    std::vector<zelvo::FoundFileRecord> found;
    store.SearchFiles("*.mp4|*.mov", found);
    std::vector<zelvo::ui::FoundRow> rows;
    rows.reserve(found.size());
    for (const auto& record : found) {
      zelvo::ui::FoundRow row;
      row.listed.id = rows.size() + 1;
      row.listed.entry.record = record;
      rows.push_back(std::move(row));
    }
    return rows;
  }
};

void BM_OpenResultsAndPageToTheEnd(benchmark::State& state) {
  FilledStore filled(static_cast<uint32_t>(state.range(0)));
  zelvo::ui::CMainWnd window;
  for (auto _ : state) {
    window.ShowListing(filled.List());
    window.ResultsPage().ShowNodeFiles(QStringLiteral("mp4"));
    window.ResultsPage().ShowFilePage(window.ResultsPage().FilePageCount());
    QCoreApplication::processEvents();
  }
  state.counters["files"] = static_cast<double>(window.Results().Rows().size());
  state.counters["peak_MiB"] = PeakResidentMiB();
}

// The peer: every row of the same listing as a widget row at once.
void BM_AllRowsIntoOneList(benchmark::State& state) {
  FilledStore filled(static_cast<uint32_t>(state.range(0)));
  QTreeWidget list;
  list.setColumnCount(6);
  for (auto _ : state) {
    list.clear();
    QList<QTreeWidgetItem*> items;
    for (const auto& row : filled.List()) {
      const QString name = QString::fromUtf8(row.record().Name().data(), int(row.record().Name().size()));
      items << new QTreeWidgetItem(QStringList{name, QString::number(row.record().size), QString(), QString(), QString(), QString()});
    }
    list.addTopLevelItems(items);
    list.scrollToBottom();
    QCoreApplication::processEvents();
  }
  state.counters["peak_MiB"] = PeakResidentMiB();
}

BENCHMARK(BM_OpenResultsAndPageToTheEnd)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AllRowsIntoOneList)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  zelvo::ui::InitSkinToolkit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
