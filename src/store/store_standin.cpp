#include "store/store_standin.h"

#include "runtime/standin.h"

void dbdoorlockUserInfoInitDatabase(const char *) { standin_Skipped(__func__); }
void SecurityListInitDatabase(const char *) { standin_Skipped(__func__); }
void SecurityModeListInitDatabase(const char *) { standin_Skipped(__func__); }
void SecurityUserInfoListInitDatabase(const char *) { standin_Skipped(__func__); }
void SpecialBindListInitDatabase(const char *) { standin_Skipped(__func__); }
void SpecialBindLoadDBToMem() { standin_Skipped(__func__); }
void qzkBindListInitDatabase(const char *) { standin_Skipped(__func__); }
void qzkButtonBindToMemory() { standin_Skipped(__func__); }
void SecurityListToMemory() { standin_Skipped(__func__); }
void SecurityModeDbToMemory() { standin_Skipped(__func__); }
void SecurityUserInfoToMemory() { standin_Skipped(__func__); }
void dbdoorlockUserInfoLoadDBToMemList() { standin_Skipped(__func__); }
void store_ClearSecurityUsers() { standin_Skipped(__func__); }
