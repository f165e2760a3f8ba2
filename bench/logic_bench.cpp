// One attribute report against 200 stored logic rules that all watch it: the road from the report to the rules'
// verdicts (bound: under 1 ms on the development machine). Each rule is an AND of the reported attribute and a
// second one that stays false, so the evaluation is measured and no run starts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "automation/logic_trigger.h"
#include "store/logic_list.h"
#include "store/logic_table.h"
#include "store/record_chain.h"

namespace {
constexpr int kLogics = 200;
constexpr uint8_t kMac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};

ConditionsList Watch(uint16_t id, uint16_t attribute) {
    ConditionsList c;
    c.ConditionId = id;
    c.Type = kCondAttribute;
    c.IsValid = 1;
    std::memcpy(c.Macaddr, kMac, 8);
    c.Epoint = 1;
    c.Cluster = 0x0006;
    c.AttriButeId = attribute;
    c.AttriButeData1 = 1;
    c.Range = 1;
    return c;
}

void BM_ReportAgainst200Logics(benchmark::State &state) {
    for (int i = 1; i <= kLogics; ++i) {
        auto l = std::make_shared<LogicRecord_t>();
        l->LogicId = static_cast<uint16_t>(i);
        l->IsEnable = 1;
        l->Repeat = 2;
        l->Relationship = 0;
        chain_Append(l->p_HeadCondition, std::make_shared<ConditionsList>(Watch(1, 0x0000)));
        chain_Append(l->p_HeadCondition, std::make_shared<ConditionsList>(Watch(2, 0x0001)));
        l->ConditionNum = 2;
        LogicListAddLogic(l);
    }
    Zigbee_InfoList light;
    light.ZigbeeDev = std::make_unique<epInfo_t>();
    std::memcpy(light.ZigbeeDev->MacAddr, kMac, 8);
    light.ZigbeeDev->endpoint = 1;
    int value = 0;
    for (auto _ : state) {
        Onlogic(&light, nullptr, 0x0006, 0x0000, value);
        value ^= 1;
    }
    state.SetLabel("bound 1 ms per report");
    logicList_CloseDatabase();
}
BENCHMARK(BM_ReportAgainst200Logics)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
