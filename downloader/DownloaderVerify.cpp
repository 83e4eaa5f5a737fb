// The completion check, MD5 verification and the repair of bad blocks.
#include <algorithm>
#include <cstring>

#include "AutoMutex.h"
#include "Digest.h"
#include "DownloaderCurl.h"
#include "Log.h"
#include "Text.h"

void DownloaderCurl::FinalCheck() {
    if (m_stopped || GetState() == E_State_Succeed || m_outcomeSent) return;
    AutoMutex lock(m_mutex.get());
    if (!lock.locked()) {
        FailForFileLock("Download_Dispatch");
        return;
    }
    // The download is over here (a range could go nowhere, or a reset):
    // whatever the file holds ends it with exactly one outcome.
    int verified = CheckHash(false);
    if (verified == 1) {
        CloseFile();
        Finish(E_State_Succeed, E_Download_Succeed, static_cast<unsigned>(m_written.load()),
               static_cast<long>(m_fileSize.load()));
        return;
    }
    WriteLog("Download_Dispatch : CheckHash download failed.\n");
    if (GetErrorCode() == E_Error_NoError) SetError(E_Error_CheckHashError);
    Finish(E_State_Fail, E_Download_Fail, static_cast<unsigned>(m_written.load()),
           static_cast<long>(m_fileSize.load()));
}

void DownloaderCurl::CheckFinish(DownloadItem* item) {
    WriteLog("Download_CheckFinish.\n");
    AutoMutex lock(m_mutex.get());
    if (!lock.locked()) {
        // Neither verified nor closed: the stream may be in another's hands.
        FailForFileLock("Download_CheckFinish");
        return;
    }
    if (item) {
        int id;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            id = item->id;
        }
        NotifyCallback(E_Download_ItemFinish, static_cast<unsigned>(id), static_cast<long>(reinterpret_cast<uintptr_t>(item)));
    }
    int waitFor = -1;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& entry : m_items) {
            const DownloadItem& it = entry.second;
            // A failed range with bytes missing is the dispatcher's to restart:
            // checking now would only fetch the same bytes twice.
            if (it.curl || (it.status == E_Status_Fail && it.pos < it.end + 1)) {
                waitFor = entry.first;
                break;
            }
        }
    }
    if (waitFor >= 0) {
        WriteLog("Download_CheckFinish : continue. now wait (%d).\n", waitFor);
        return;
    }
    if (!m_downloading || m_outcomeSent) return;
    int verified = CheckHash(true);
    const unsigned written = static_cast<unsigned>(m_written.load());
    const long size = static_cast<long>(m_fileSize.load());
    if (verified == 1) {
        WriteLog("Download_CheckFinish : Finish download.\n");
        CloseFile();
        Finish(E_State_Succeed, E_Download_Succeed, written, size);
        return;
    }
    if (verified == E_FAIL) {
        // An unreadable target is never reported as a verified one.
        WriteLog("Download_CheckFinish : the target cannot be checked.\n");
        SetError(E_Error_CheckHashError);
        CloseFile();
        Finish(E_State_Fail, E_Download_Fail, written, size);
        return;
    }
    if (!AnyTransferRunning()) {
        // Not verified and nothing being repaired: it cannot get better.
        WriteLog("Download_CheckFinish : not verified and nothing to repair.\n");
        if (GetErrorCode() == E_Error_NoError) SetError(E_Error_CheckHashError);
        CloseFile();
        Finish(E_State_Fail, E_Download_Fail, written, size);
    }
}

int DownloaderCurl::CheckHash(bool allowRepair) {
    std::vector<size_t> bad;
    const int verified = FindBadBlocks(bad);
    if (verified != 0 || !allowRepair || bad.empty()) return verified;
    std::vector<RepairPiece> pieces;
    if (!PlanRepairs(bad, pieces)) return 0;
    for (const RepairPiece& piece : pieces) RepairData(piece);
    m_repairing = true;
    return 0;
}

int DownloaderCurl::FindBadBlocks(std::vector<size_t>& bad) {
    const std::wstring& path = m_targetWide;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (m_file && fflush(m_file.get()) != 0) return E_FAIL;
    UniqueFile stream(_wfopen(path.c_str(), L"rb"));
    FILE* f = stream.get();
    if (!f) return E_FAIL;
    const int64_t size = static_cast<int64_t>(m_config.fileSize);
    const size_t expected = static_cast<size_t>((size + kBlockSize - 1) / kBlockSize);
    const int64_t length = _fseeki64(f, 0, SEEK_END) == 0 ? _ftelli64(f) : -1;
    // Every block as the manifest describes it: the whole file verifies when
    // each block does (the digests taken as blocks completed are used, the
    // rest read now), so the whole-file digest is computed only when some
    // block differs, as the last word before repairs.
    std::vector<std::string> blocks;
    if (m_config.blockHashes.size() == expected && m_blockDigests.Count() == expected) {
        for (size_t i = 0; i < expected; ++i) {
            std::string digest = m_blockDigests.Current(i);
            if (digest.empty()) {
                const int64_t offset = static_cast<int64_t>(i) * kBlockSize;
                digest = HashFileRange(f, offset, std::min(kBlockSize, size - offset));
            }
            blocks.push_back(digest);  // "" for a block the file does not reach
        }
        bool all = true;
        for (size_t i = 0; i < expected && all; ++i) all = _stricmp(blocks[i].c_str(), m_config.blockHashes[i].c_str()) == 0;
        if (all && length == size) return 1;
    }
    rewind(f);
    char whole[64] = {};
    if (!GetFileHash(f, whole, sizeof(whole))) return E_FAIL;
    // Digests are hex: a manifest written in lower case means the same.
    if (_stricmp(whole, m_config.fileHash.c_str()) == 0) return 1;
    if (blocks.empty()) {
        int ok = GetFileBlockHashes(f, static_cast<size_t>(kBlockSize), blocks);
        if (!ok) return E_FAIL;
    }
    stream.reset();
    if (m_config.blockHashes.size() != expected || length > size) {
        // The manifest's blocks do not describe this file: nothing to repair by.
        WriteLog("Download_CheckHash : %u block digests for %u blocks.\n",
                 static_cast<unsigned>(m_config.blockHashes.size()), static_cast<unsigned>(expected));
        SetError(E_Error_CheckHashError);
        return 0;
    }
    for (size_t i = 0; i < expected; ++i) {
        // A block the file does not reach (a missing tail) is bad too.
        if (i >= blocks.size() || _stricmp(blocks[i].c_str(), m_config.blockHashes[i].c_str()) != 0) bad.push_back(i);
    }
    return bad.empty() ? 1 : 0;
}

bool DownloaderCurl::PlanRepairs(const std::vector<size_t>& bad, std::vector<RepairPiece>& pieces) {
    const int64_t size = static_cast<int64_t>(m_config.fileSize);
    DeferredLog log;  // written after the lock is released
    std::lock_guard<std::mutex> guard(m_lock);
    // First what the bad blocks say of the mirrors whose bytes are in them,
    // so every choice below weighs all of it.
    std::vector<std::vector<WriterSpan>> spans;
    std::vector<std::set<std::string>> writers;
    for (size_t i : bad) {
        const int64_t first = static_cast<int64_t>(i) * kBlockSize;
        spans.push_back(CurrentWritersLocked(first, std::min(first + kBlockSize - 1, size - 1)));
        writers.emplace_back();
        for (const WriterSpan& span : spans.back()) writers.back().insert(span.url);
        for (const std::string& url : writers.back()) ++m_urlBadBlocks[url];
        if (writers.back().size() == 1 && m_spoilers.insert(*writers.back().begin()).second)
            log.Add("Download_CheckHash : block at %lld is bad with the bytes of %s alone: it fetches only what no other mirror can.\n",
                    static_cast<long long>(first), ExtractUrlHost(*writers.back().begin()).c_str());
    }
    for (size_t k = 0; k < bad.size(); ++k) {
        const int64_t first = static_cast<int64_t>(bad[k]) * kBlockSize;
        const int64_t last = std::min(first + kBlockSize - 1, size - 1);
        const int round = ++m_repairRounds[first];
        if (round > kRepairRoundsPerBlock) {
            log.Add("Download_CheckHash : block at %lld still bad after %d repairs.\n", static_cast<long long>(first),
                    kRepairRoundsPerBlock);
            SetError(E_Error_RepairFailError);
            return false;
        }
        // A block that one repair did not mend comes whole from one mirror:
        // parts fetched again from "any mirror but the writer" can land on
        // the spoiler round after round, and a whole block convicts its mirror.
        std::vector<RepairPiece> block = round == 1 ? PlanBlockPartsLocked(first, last, spans[k])
                                                    : std::vector<RepairPiece>{RepairPiece{first, last, writers[k]}};
        for (RepairPiece& piece : block) {
            piece.url = ChooseRepairUrlLocked(piece.writers, &piece.fallback);
            if (!piece.url) {
                log.Add("Download_RepairData : GetBestURL error, start(%d), end(%d).\n", static_cast<int>(piece.first),
                        static_cast<int>(piece.last));
                m_repairLink.clear();
                SetError(E_Error_RepairFailError);
                return false;
            }
        }
        pieces.insert(pieces.end(), block.begin(), block.end());
    }
    return true;
}

std::vector<DownloaderCurl::WriterSpan> DownloaderCurl::CurrentWritersLocked(int64_t first, int64_t last) const {
    // Later items wrote last: a repair starts only once no transfer runs, and
    // ranges overlap by a byte or two at most. Walk from the newest, keeping
    // only the bytes no newer item wrote.
    std::vector<WriterSpan> spans;
    std::vector<std::pair<int64_t, int64_t>> taken;  // sorted, disjoint
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        const DownloadItem& item = it->second;
        if (!item.url || item.pos <= item.start) continue;
        int64_t from = std::max(item.start, first);
        const int64_t to = std::min(item.pos - 1, last);
        for (auto t = taken.begin(); from <= to; ++t) {
            const int64_t gapEnd = t == taken.end() ? to : std::min(to, t->first - 1);
            if (from <= gapEnd) spans.push_back(WriterSpan{from, gapEnd, item.url});
            if (t == taken.end()) break;
            from = std::max(from, t->second + 1);
        }
        if (std::max(item.start, first) <= to) {
            taken.push_back({std::max(item.start, first), to});
            std::sort(taken.begin(), taken.end());
            std::vector<std::pair<int64_t, int64_t>> merged;
            for (const auto& t : taken) {
                if (!merged.empty() && t.first <= merged.back().second + 1)
                    merged.back().second = std::max(merged.back().second, t.second);
                else
                    merged.push_back(t);
            }
            taken.swap(merged);
        }
    }
    std::sort(spans.begin(), spans.end(), [](const WriterSpan& a, const WriterSpan& b) { return a.from < b.from; });
    return spans;
}

std::vector<DownloaderCurl::RepairPiece> DownloaderCurl::PlanBlockPartsLocked(int64_t first, int64_t last,
                                                                           const std::vector<WriterSpan>& spans) {
    std::set<std::string> writers;
    for (const WriterSpan& span : spans) writers.insert(span.url);
    bool fallback = false;
    const char* clean = ChooseRepairUrlLocked(writers, &fallback);
    if (writers.empty() || (clean && !writers.count(clean))) return {RepairPiece{first, last, writers}};
    // Every mirror at hand wrote into the block: each part goes to a mirror
    // that did not write that part, so the one that spoiled it is not asked again.
    std::vector<RepairPiece> pieces;
    int64_t at = first;
    auto add = [&pieces](int64_t from, int64_t to, const std::set<std::string>& partWriters) {
        if (!pieces.empty() && pieces.back().writers == partWriters && pieces.back().last + 1 == from)
            pieces.back().last = to;
        else
            pieces.push_back(RepairPiece{from, to, partWriters});
    };
    for (const WriterSpan& span : spans) {
        if (span.from > at) add(at, span.from - 1, {});  // bytes nobody wrote
        add(span.from, span.to, {span.url});
        at = span.to + 1;
    }
    if (at <= last) add(at, last, {});
    return pieces;
}

const char* DownloaderCurl::ChooseRepairUrlLocked(const std::set<std::string>& avoid, bool* fallback) {
    // A candidate's standing, compared in this order: a mirror whose bytes
    // alone made a block bad comes after every other (kept off while another
    // can fetch), a writer of these bytes after the rest, the fallback after
    // a live mirror, then fewer bad blocks, then speed.
    struct Standing {
        const char* url;
        bool spoiler, writer, isFallback;
        int bad;
        uint32_t speed;
        bool BetterThan(const Standing& o) const {
            if (spoiler != o.spoiler) return !spoiler;
            if (writer != o.writer) return !writer;
            if (isFallback != o.isFallback) return !isFallback;
            if (bad != o.bad) return bad < o.bad;
            return speed > o.speed;
        }
    };
    bool found = false;
    Standing best{};
    auto consider = [&](const char* url, uint32_t speed, bool isFallback) {
        auto counted = m_urlBadBlocks.find(url);
        const Standing standing{url, m_spoilers.count(url) != 0, avoid.count(url) != 0, isFallback,
                                counted == m_urlBadBlocks.end() ? 0 : counted->second, speed};
        if (!found || standing.BetterThan(best)) best = standing;
        found = true;
    };
    for (const auto& entry : m_items) {
        const DownloadItem& item = entry.second;
        const bool usable = item.status == E_Status_Runing || item.status == E_Status_Succeed ||
                            item.status == E_Status_StopByDispatch;
        if (usable && item.url && item.speed != 0 && !MirrorBenchedLocked(item.url)) consider(item.url, item.speed, false);
    }
    if (m_fallback.valid && !MirrorBenchedLocked(m_fallback.url)) consider(m_fallback.url, 0, true);
    *fallback = found && best.isFallback;
    return found ? best.url : nullptr;
}

int DownloaderCurl::RepairData(const RepairPiece& piece) {
    DownloadItem* fresh;
    {
        DeferredLog log;  // written after the lock is released
        std::lock_guard<std::mutex> guard(m_lock);
        const char* url = piece.url;
        if (!url) {
            log.Add("Download_RepairData : GetBestURL error, start(%d), end(%d).\n", static_cast<int>(piece.first),
                    static_cast<int>(piece.last));
            m_repairLink.clear();
            return E_INVALIDARG;
        }
        if (IsFallbackHost(url)) m_usingFallback = true;
        if (piece.fallback) {
            // The switch is recorded for the range that covered the repaired bytes.
            std::string cover;
            for (const auto& entry : m_items) {
                if (entry.second.start <= piece.first && entry.second.end >= piece.last && entry.second.url) {
                    cover = ExtractUrlHost(entry.second.url);
                    break;
                }
            }
            m_switches.push_back({cover, E_Switch_Repair});
        }
        m_repairLink = url;
        DownloadItem item;
        item.url = url;
        item.start = item.pos = piece.first;
        item.end = piece.last;
        item.lastDataTick = item.startTick = GetTickCount();
        item.repair = true;
        fresh = InsertItemLocked(item);
        log.Add("Download_RepairData : GetBestURL Info, start(%d), end(%d), ID(%d).\n", static_cast<int>(piece.first),
                static_cast<int>(piece.last), fresh->id);
    }
    BeginDownloadItem(fresh);
    return 0;
}
