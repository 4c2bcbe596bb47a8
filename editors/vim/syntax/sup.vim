" Vim syntax file
" Language: installation scripts (.SUP) of torva
" Maintainer: the torva project

if exists("b:current_syntax")
  finish
endif

let s:cpo_save = &cpo
set cpo&vim

" Keywords and names are case sensitive (IF and Print are plain names), and a name runs on
" over letters, digits, "_" and ".": print.x is one name, not the built-in print.
syn case match
syn iskeyword @,48-57,_,.

syn keyword supKeyword if else do while goto break switch case default
syn keyword supOperatorWord mod

" The built-in functions. The names that begin with the byte 0x7F only come from the
" installer's own prologue and epilogue, but they are shown the same way.
syn keyword supBuiltin version osver volumeid chkdate filedate filetime filesize maxdrive
syn keyword supBuiltin disksize diskfree clstsize exist isfile isdir qesyorn qesari qesdrive
syn keyword supBuiltin qespath qessel sensekey getkey clrkey wait cls locate print clrline
syn keyword supBuiltin decstr hexstr drvname copy append mkdir rmdir chdir chdrive delete
syn keyword supBuiltin create open close chgatr rename seek forward backward insline addline
syn keyword supBuiltin delline getline call exit cpuname isdrive
syn match supBuiltin "\%x7f\%(tardrv\|strcut\|start\|writecheck\|maxmem\|heapmin\|heapchk\)\>"

" Operators come before the comments, which win where both begin at a "/".
syn match supOperator "||\|&&\|[!<>=]=\|[-+*/~!<>=]"

" Variables: $name holds a string, %name an integer.
syn match supStringVariable "\$\s*\h[[:alnum:]_.]*"
syn match supIntegerVariable "%\s*\h[[:alnum:]_.]*"

" System variables: a dot and one of the fixed names, which no name byte may follow.
syn match supSystemVariable "\.\%(title\|sname\|maker\|usedir\|mount\|mmspace\|mpspace\|mespace\|mbspace\|files\|buffers\|jfepinc\|jfep\|torva\|error\)\%([[:alnum:]_.]\)\@!"
" A line that begins with a dot declares a system variable: any other name there is refused.
syn match supUnknownDeclaration "^\s*\.\%(\%(title\|sname\|maker\|usedir\|mount\|mmspace\|mpspace\|mespace\|mbspace\|files\|buffers\|jfepinc\|jfep\|torva\|error\)\%([[:alnum:]_.]\)\@!\)\@![^ \t=;]*"

" A label is a name and a colon at the start of a statement; goto names it.
syn match supLabel "^\s*\zs\h[[:alnum:]_.]*\ze\s*:"
syn match supGotoTarget "\%(\<goto\s\+\)\@<=\h[[:alnum:]_.]*"

" include("NAME") on a line of its own splices in another script.
syn match supInclude "^\s*include\s*(\s*\"[^\"]*\"\s*)"

" Numbers: decimal, octal after a leading 0, hexadecimal after 0x. 08 is 0 and 8.
" Where two begin at the same 0 the one defined last wins: hexadecimal comes last.
syn match supNumber "\<[1-9]\d*"
syn match supNumber "\<0\o*"
syn match supNumber "\<0[xX]\x\+"

" Strings may run over several lines (the line breaks are dropped). A backslash takes the
" next character with it; \x takes up to two hexadecimal digits, \0 to \7 up to three octal.
syn region supString start=+"+ skip=+\\\\\|\\"+ end=+"+ contains=supEscape,supEscapeError
" Any other character after a backslash stands for itself (\" and \\ among them); \[ is escape.
syn match supEscape "\\[^xX]" contained
syn match supEscape "\\\o\{1,3}" contained
syn match supEscape "\\[xX]\x\{1,2}" contained
" \x without a hexadecimal digit gives no byte at all.
syn match supEscapeError "\\[xX]\x\@!" contained

" Comments: # to the end of the line, /* to */ (not nested, may span lines).
syn match supLineComment "#.*$" contains=@Spell
syn region supBlockComment start="/\*" end="\*/" contains=@Spell

hi def link supKeyword Keyword
hi def link supOperatorWord Operator
hi def link supOperator Operator
hi def link supBuiltin Function
hi def link supStringVariable Identifier
hi def link supIntegerVariable Identifier
hi def link supSystemVariable Special
hi def link supUnknownDeclaration Error
hi def link supLabel Label
hi def link supGotoTarget Label
hi def link supInclude Include
hi def link supNumber Number
hi def link supString String
hi def link supEscape SpecialChar
hi def link supEscapeError Error
hi def link supLineComment Comment
hi def link supBlockComment Comment

let b:current_syntax = "sup"

let &cpo = s:cpo_save
unlet s:cpo_save
