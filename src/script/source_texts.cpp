// The prologue and epilogue lines. The byte 0x7F is written as its own literal piece ("\x7f"
// "name") because a hexadecimal escape would swallow a following letter a-f.
#include "script/source_texts.hpp"

namespace script {

// Line 1 assigns .error before any other integer variable is named, which makes it integer
// variable 0: the built-in calls write their status there. Line 21 jumps to the epilogue's
// entry test, which finds the curlin variable still 0 and jumps back to line 24.
const std::array<std::string_view, kPrologueLineCount> kPrologueLines = {
    ".error=0",              // 1
    ".title=\"Untitled\";",  // 2
    ".maker=\"\";",          // 3
    ".sname=\"\";",          // 4
    ".usedir=\"\";",         // 5
    ".files=20;",            // 6
    ".buffers=20;",          // 7
    ".mount=\"\";",          // 8
    ".mmspace=0;",           // 9
    ".mpspace=0;",           // 10
    ".mespace=0;",           // 11
    ".mbspace=0;",           // 12
    ".jfepinc=\"\";",        // 13
    ".jfep=\"\";",           // 14
    ".torva=0;",             // 15
    ".\x7f"
    "target=\"\";",  // 16
    ".\x7f"
    "newver=\"\";",  // 17
    ".\x7f"
    "curlin=0;",  // 18
    ".\x7f"
    "revision=\"$Revision:   2.12  $\";",  // 19
    ".\x7f"
    "date=\"$Date:   08 Oct 1991 14:42:58  $\";",  // 20
    "goto \x7f"
    "__;",  // 21
    "goto \x7f"
    "___;",  // 22
    "goto \x7f"
    "_aft_ps;",  // 23
    "\x7f"
    "_:",  // 24
    "\x7f"
    "writecheck(1);",  // 25
};

const std::array<std::string_view, kEpilogueLineCount> kEpilogueLines = {
    "\x7f"
    "_aft_ps:",  // 1
    "close();",  // 2
    ".\x7f"
    "target=\":\\\\TORVA\";",  // 3
    ".\x7f"
    "curlin=1;",                            // 4
    "if(.mount!=\"NULL\"&&.mount!=\"\"){",  // 5
    "if(isdrive(.torva)==-1){",             // 6
    "if(isdrive((.torva=\x7f"
    "tardrv()))==-1)",  // 7
    "goto \x7f"
    "___;",  // 8
    "}",     // 9
    ".\x7f"
    "target=drvname(.torva)~.\x7f"
    "target;",  // 10
    "if(!isdir(.\x7f"
    "target)){",  // 11
    "if(mkdir(.\x7f"
    "target))",  // 12
    "goto \x7f"
    "___;",  // 13
    "}",     // 14
    ".\x7f"
    "target=.\x7f"
    "target~\"\\\\TORVA.IV\";",  // 15
    "if(isfile(.\x7f"
    "target)){",  // 16
    "if(copy(.\x7f"
    "target,.\x7f"
    "target~\"$\"))",  // 17
    "goto \x7f"
    "__;",  // 18
    "}",    // 19
    "if(!open(.\x7f"
    "target~\"$\")){",  // 20
    "\x7f"
    "strcut(.sname,22);",  // 21
    ".\x7f"
    "curlin=forward(\".sname = \\\"\"~.sname~\"\\\";\");",  // 22
    "if(.\x7f"
    "curlin>0){",  // 23
    "do{",         // 24
    ".\x7f"
    "curlin=.\x7f"
    "curlin-1;",  // 25
    "seek(.\x7f"
    "curlin);",  // 26
    "}while(getline()!=\"#\"&&.\x7f"
    "curlin>0);",  // 27
    "if(.\x7f"
    "curlin<=0)",  // 28
    ".\x7f"
    "curlin=1;",  // 29
    "seek(.\x7f"
    "curlin);",               // 30
    "delline();",             // 31
    "do{",                    // 32
    "if(getline()!=\"#\"){",  // 33
    "if(seek(.\x7f"
    "curlin)!=0)",  // 34
    ".\x7f"
    "curlin=-1;",  // 35
    "else",        // 36
    "delline();",  // 37
    "}else",       // 38
    ".\x7f"
    "curlin=-1;",  // 39
    "}while(.\x7f"
    "curlin!=-1);",  // 40
    "}",             // 41
    ".\x7f"
    "curlin=0;",  // 42
    "while(seek(.\x7f"
    "curlin)>=0)",  // 43
    ".\x7f"
    "curlin=.\x7f"
    "curlin+1;",  // 44
    ".\x7f"
    "curlin=1;",  // 45
    "\x7f"
    "writecheck(0);",   // 46
    "addline(\"#\");",  // 47
    "\x7f"
    "strcut(.title,60);",                            // 48
    "addline(\".title = \\\"\"~.title~\"\\\";\");",  // 49
    "\x7f"
    "strcut(.maker,60);",                            // 50
    "addline(\".maker = \\\"\"~.maker~\"\\\";\");",  // 51
    "addline(\".sname = \\\"\"~.sname~\"\\\";\");",  // 52
    "\x7f"
    "strcut(.usedir,24);",                             // 53
    "addline(\".usedir = \\\"\"~.usedir~\"\\\";\");",  // 54
    "addline(\".files = \"~.files~\";\");",            // 55
    "addline(\".buffers = \"~.buffers~\";\");",        // 56
    "\x7f"
    "strcut(.mount,4);",                             // 57
    "addline(\".mount = \\\"\"~.mount~\"\\\";\");",  // 58
    "addline(\".mmspace = \"~.mmspace~\";\");",      // 59
    "addline(\".mpspace = \"~.mpspace~\";\");",      // 60
    "addline(\".mespace = \"~.mespace~\";\");",      // 61
    "addline(\".mbspace = \"~.mbspace~\";\");",      // 62
    "\x7f"
    "strcut(.jfepinc,32);",                              // 63
    "addline(\".jfepinc = \\\"\"~.jfepinc~\"\\\";\");",  // 64
    "\x7f"
    "strcut(.jfep,240);",                          // 65
    "addline(\".jfep = \\\"\"~.jfep~\"\\\";\");",  // 66
    "if(!close()){",                               // 67
    "delete(.\x7f"
    "target);",  // 68
    "rename(.\x7f"
    "target~\"$\",.\x7f"
    "target);",  // 69
    ".\x7f"
    "newver=filedate(\x7f"
    "start());",  // 70
    ".\x7f"
    "target=drvname(.torva)~\":\\\\TORVA\\\\TORVA.EX\";",  // 71
    "if(chkdate(.\x7f"
    "target~\"E\",.\x7f"
    "newver)<0){",  // 72
    "if(!copy(\x7f"
    "start(),.\x7f"
    "target~\"$\")){",  // 73
    "delete(.\x7f"
    "target~\"E\");",  // 74
    "rename(.\x7f"
    "target~\"$\",.\x7f"
    "target~\"E\");",  // 75
    "}",               // 76
    "delete(.\x7f"
    "target~\"$\");",  // 77
    "}",               // 78
    "}",               // 79
    "}",               // 80
    "\x7f"
    "__:",  // 81
    "if(!.\x7f"
    "curlin)",  // 82
    "goto \x7f"
    "_;",                                                    // 83
    "delete(drvname(.torva)~\":\\\\TORVA\\\\TORVA.IV$\");",  // 84
    "}",                                                     // 85
    "\x7f"
    "___:",             // 86
    "print(\"\\n\");",  // 87
};

}  // namespace script
