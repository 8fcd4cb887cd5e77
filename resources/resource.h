// Resource ids shared by the resource script and the code that reads the resources.
#pragma once

#define IDS_PROJNAME 100
#define IDR_APPID 100
#define IDR_LAUNCH 101
#define IDR_TYPELIB 1
