" Runs :make with the torva compiler settings on a small disk of scripts that fails one way
" per case, and checks where the quickfix list points and that :make jumped there: torva
" names the files by DOS paths in upper case, the host files are in a subdirectory and one of
" them in lower case. Run like check_syntax.vim, with g:torva_program set to the torva to run.

set encoding=utf-8
let &runtimepath = g:source_dir . '/editors/vim,' . &runtimepath

let s:failures = []
let s:main = ['.title = "T"', '.maker = "M"', '.usedir = "\\X"', '.mount = "APL"',
      \ 'unused:', 'include("PART.SUP")', 'cls();']
let s:cases = [
      \ {'name': 'error in an included file', 'part': ['cls();', '%y = ;'],
      \  'file': 'disk/part.sup', 'lnum': 2, 'type': '', 'text': 'Syntax error'},
      \ {'name': 'warning in the main script', 'part': ['cls();', '%y = 1;'],
      \  'file': 'disk/MAIN.SUP', 'lnum': 5, 'type': 'w', 'text': 'label unused is never jumped to'},
      \ ]

let s:root = tempname()
call mkdir(s:root . '/disk', 'p')
execute 'cd' fnameescape(s:root)
call writefile(map(copy(s:main), 'v:val . "\r"'), 'disk/MAIN.SUP', 'b')

for s:case in s:cases
  call writefile(map(copy(s:case.part), 'v:val . "\r"'), 'disk/part.sup', 'b')
  silent! %bwipeout!
  edit disk/MAIN.SUP
  compiler torva
  silent make
  let s:found = filter(getqflist(), 'v:val.valid')
  if len(s:found) != 1
    call add(s:failures, s:case.name . ': ' . len(s:found) . ' entries, not 1: ' . string(getqflist()))
    continue
  endif
  let s:entry = s:found[0]
  let s:got = {'file': fnamemodify(bufname(s:entry.bufnr), ':.'), 'lnum': s:entry.lnum,
        \ 'type': s:entry.type, 'text': s:entry.text}
  let s:want = {'file': s:case.file, 'lnum': s:case.lnum, 'type': s:case.type, 'text': s:case.text}
  if s:got !=# s:want
    call add(s:failures, s:case.name . ': ' . string(s:got) . ', not ' . string(s:want))
  endif
  if fnamemodify(bufname('%'), ':.') !=# s:case.file || line('.') != s:case.lnum
    call add(s:failures, s:case.name . ': :make went to ' . bufname('%') . ':' . line('.'))
  endif
endfor

call delete(s:root, 'rf')
if v:errmsg !=# ''
  call add(s:failures, 'error message: ' . v:errmsg)
endif
if empty(s:failures)
  call writefile(['the quickfix entries of ' . len(s:cases) . ' checks are as listed'], '/dev/stdout')
  qall!
endif
call writefile(s:failures, '/dev/stdout')
cquit!
