" Vim compiler file
" Compiler: torva --check, for installation scripts (.SUP)
"
" :compiler torva, then :make checks the script being edited. torva names the scripts by
" their DOS paths (A:\SETUP.SUP (12): Syntax error, A:\SUB\PART.SUP:3: warning: ...); with
" the default machine drive A: is the directory torva runs in, which is Vim's current
" directory. After :make those paths are looked up under that directory (upper and lower
" case alike), or under g:torva_drive_a when a machine profile puts drive A: elsewhere.
" g:torva_program names the torva to run (default: torva on the PATH).

if exists("current_compiler")
  finish
endif
let current_compiler = "torva"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

execute 'CompilerSet makeprg=' . escape(get(g:, 'torva_program', 'torva') . ' --check %', ' \|"')

" An error: A:\PATH (LINE): TEXT; a warning: A:\PATH:LINE: warning: TEXT. torva's own
" complaints (torva: ...) are kept as text; the summary of a clean check is left out.
let s:errorformat = join([
      \ '%\a:%\%\%f (%l): %m',
      \ '%\a:%\%\%f:%l: %tarning: %m',
      \ '%+Gtorva: %m',
      \ '%-G%.%#',
      \ ], ',')
execute 'CompilerSet errorformat=' . escape(s:errorformat, ' \|"')

" The host file of a DOS path under drive A:, each name matched without regard to case (an
" exact match first); '' when there is none.
function! s:host_path(dos_path) abort
  let path = fnamemodify(get(g:, 'torva_drive_a', getcwd()), ':p:s?/$??')
  for part in split(a:dos_path, '\\')
    let names = readdir(path, {name -> name ==? part})
    if empty(names)
      return ''
    endif
    let path .= '/' . (index(names, part) >= 0 ? part : names[0])
  endfor
  return path
endfunction

" Points the entries of the list :make made at the host files of their DOS paths.
function! s:find_host_files() abort
  if get(b:, 'current_compiler', '') !=# 'torva'
    return
  endif
  let entries = getqflist()
  let changed = 0
  for entry in entries
    if entry.bufnr == 0
      continue
    endif
    let host = s:host_path(bufname(entry.bufnr))
    if host !=# ''
      let entry.filename = fnamemodify(host, ':.')
      unlet entry.bufnr
      let changed = 1
    endif
  endfor
  if changed
    call setqflist(entries, 'r')
  endif
endfunction

augroup torva_compiler
  autocmd!
  autocmd QuickFixCmdPost make call s:find_host_files()
augroup END

let &cpo = s:cpo_save
unlet s:cpo_save
