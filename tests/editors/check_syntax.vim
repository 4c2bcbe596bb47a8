" Opens each script of positions.json the way a user's Vim would (file type and encoding from
" editors/vim/ftdetect), highlights it and compares the syntax group at each listed position.
" Run with -S from vim -N -u NONE -i NONE -Es, with g:source_dir set to the project's root;
" writes what went wrong to stdout and leaves through :cquit when anything did.

set encoding=utf-8
let &runtimepath = g:source_dir . '/editors/vim,' . &runtimepath
filetype on
syntax on

let s:failures = []
let s:positions = json_decode(join(readfile(g:source_dir . '/tests/editors/positions.json'), "\n"))

function s:check_file(path) abort
  execute 'edit' fnameescape(g:source_dir . '/' . a:path)
  if &filetype !=# 'sup'
    call add(s:failures, a:path . ': file type is "' . &filetype . '", not "sup"')
  endif
  if &fileencoding !=# 'cp932'
    call add(s:failures, a:path . ': read as "' . &fileencoding . '", not as cp932')
  endif
  " Every line highlighted, the way a screen redraw would ask for it.
  for l in range(1, line('$'))
    call synID(l, max([1, col([l, '$']) - 1]), 1)
  endfor
endfunction

function s:check_position(position) abort
  let line = getline(a:position.line)
  let column = stridx(line, a:position.text) + 1
  let where = a:position.file . ':' . a:position.line . ': "' . a:position.text . '"'
  if column == 0
    call add(s:failures, where . ' is not on that line')
    return
  endif
  " The first and the last byte of the text: a group that ends too early shows at the last.
  for at in [column, column + strlen(a:position.text) - 1]
    let group = synIDattr(synID(a:position.line, at, 0), 'name')
    if group !=# a:position.vim
      call add(s:failures, where . ' is in "' . group . '" at byte ' . at . ', not in "' . a:position.vim . '"')
    endif
  endfor
endfunction

let s:opened = ''
for s:position in s:positions
  if s:position.file !=# s:opened
    let s:opened = s:position.file
    call s:check_file(s:opened)
  endif
  call s:check_position(s:position)
endfor

if v:errmsg !=# ''
  call add(s:failures, 'error message: ' . v:errmsg)
endif
" Silent Ex mode shows no :echo: the report is written to stdout, where ctest shows it.
if empty(s:failures)
  call writefile(['the syntax groups of ' . len(s:positions) . ' positions are as listed'], '/dev/stdout')
  qall!
endif
call writefile(s:failures, '/dev/stdout')
cquit!
