"""Configuration-template replay as an installer sees it: the steps of a template (gateway renames, a new
scene) run as local commands, each waits for its captured answer, and the outcome is reported per step file, logged
and estimated; a template outside the gateway's template directories is never read."""
import json

from broker_helpers import in_netns
from conftest import mac_id
from test_gateway_settings_led import gw

DATA = "/home/qdu/qzkDat"
SCENE_FILE = DATA + "/ZbGwScenelistFile.dat"
STEPS = ("Name,Request,File,Answer,Expected\r\n"                                         # a title row: 5 failed cells
         "1,Gateway/Rename,tpl/rename.json,GwReName_Respon,tpl/rename_ans.json\r\n"
         "1,Gateway/Rename,,tpl/rename2.json,,GwReName_Respon,tpl/rename2_ans.json,\r\n"   # doubled commas
         "2,Nothing,none,none,none\r\n"
         "3,Gateway/Rename,tpl/rename2.json,NoSuch_Respon,tpl/rename_ans.json\r\n"       # never answered
         "4,Scene/Add,tpl/scene.json,Scene/GetNewId_Respon,tpl/scene_ans.json\r\n")


def write_template(root):
    root.write(DATA + "/tpl/list.ini", "tpl/steps.csv\r\n")
    root.write(DATA + "/tpl/steps.csv", STEPS)
    root.write(DATA + "/tpl/rename.json", json.dumps(gw(91, {"GwName": "Hall"})))
    root.write(DATA + "/tpl/rename_ans.json", '{"Data_ID":91,"Data":{"GwName":"Hall"}}')
    root.write(DATA + "/tpl/rename2.json", json.dumps(gw(91, {"GwName": "Hall 2"})))
    # Answers are matched without blanks, as a prefix of the captured answer.
    root.write(DATA + "/tpl/rename2_ans.json", '{"Data_ID":91,"Data":{"GwName":"Hall2"')
    root.write(DATA + "/tpl/scene.json", json.dumps(gw(800, {"ScenesName": "Evening"})))
    root.write(DATA + "/tpl/scene_ans.json", '{"Data_ID":800,"Data":{"NewScenesId":')


def replay(daemon, request, last_topic, last_done):
    return in_netns(daemon, r'''
app = PahoApp("template")
app.subscribe("#")
app.publish(%r + "/req", json.dumps(%r).encode(), qos=1)
app.wait_for(lambda t, p: t.endswith("/" + %r) and %r in p, 30)
start = len(app.messages)
app.publish(%r + "/req", json.dumps({"Cluster_ID": 0, "Command": 405}).encode(), qos=1)
app.wait_for(lambda t, p: t.endswith("/TemplateReplace/DoingTimeRemainingRsp"), 10, start)
emit([[t.split("/", 1)[1], json_of(p)] for t, p in app.messages if "TemplateReplace/" in t])
''' % (mac_id(), request, last_topic, last_done.encode(), mac_id()))


def test_a_template_replays_as_local_commands_with_captured_answers(daemon, root):
    write_template(root)
    out = replay(daemon, gw(402, {"ImageName": "list.ini", "ImagePath": DATA + "/tpl/"}),
                 "TemplateReplace/StartConfigurationFileRsp", "ConfigurationFile")
    messages = [m for t, m in out]
    cells = 5 + 5 + 5 + 5 + 5 + 5
    assert messages[0] == {"Data_ID": 403, "Data": {"Stauts": 1, "NeedTime": cells * 200 // 1000}}
    assert messages[1] == {"Data_ID": 402, "Data": {"Result": 0, "Remark": "starting..."}}
    assert messages[2]["Data"] == {"Result": 2, "ReadConfigurationTotalFileImage": DATA + "/tpl/list.ini",
                                   "Remark": "ReadIniSuccess"}
    # The title row and the unanswered step's request and answer files stay pending.
    assert messages[3]["Data"] == {"Result": 1, "CellTotalNum": cells, "CellExecFailsureCount": 7,
                                   "ConfigurationFile": DATA + "/tpl/steps.csv", "Remark": "Failsure"}
    assert messages[-1] == {"Data_ID": 406, "Data": {"TimeRemaining": 0}}
    assert root.read(DATA + "/ZbGwName") == "Hall 2"
    assert "Evening" in root.read(SCENE_FILE)
    assert root.read(DATA + "/TemplateSetupLog.log").splitlines() == [
        "Success:tpl/rename.json", "Success:tpl/rename_ans.json", "Success:tpl/rename2.json",
        "Success:tpl/rename2_ans.json", "Failsure:tpl/rename2.json", "Failsure:tpl/rename_ans.json",
        "Success:tpl/scene.json", "Success:tpl/scene_ans.json"]


def test_a_file_list_replay_reports_each_pending_cell(daemon, root):
    write_template(root)
    out = replay(daemon, gw(401, {"FileList": [{"ImageName": "steps.csv", "ImagePath": DATA + "/tpl"}]}),
                 "TemplateReplace/StartConfigurationFileListRsp", "Count")
    data = [m["Data"] for t, m in out if m["Data_ID"] == 401]
    failed = [(d["i"], d["FileContentColumnArray[i].FileContentColumn"]) for d in data if "i" in d]
    assert failed == [(0, "Name"), (1, "Request"), (2, "File"), (3, "Answer"), (4, "Expected"),
                      (24, "tpl/rename_ans.json")]
    assert data[-1]["FileContentColumnArrayExecResultFailsureCount"] == 6
    assert root.read(DATA + "/TemplateReplace.log") == ""


def test_a_template_outside_the_template_directories_is_not_read(daemon, root):
    root.write("/home/qdu/elsewhere.ini", "tpl/steps.csv\r\n")
    write_template(root)
    out = replay(daemon, gw(402, {"ImageName": "elsewhere.ini", "ImagePath": DATA + "/../"}),
                 "TemplateReplace/DoingAboutNeedTimeRsp", "NeedTime")
    assert [m["Data_ID"] for t, m in out] == [403, 402, 406]
    assert out[0][1]["Data"]["NeedTime"] == 0
    assert root.read(DATA + "/ZbGwName") != "Hall"
