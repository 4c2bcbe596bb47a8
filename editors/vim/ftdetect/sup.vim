" Installation scripts of torva: *.SUP (as DOS names them) and *.sup.
" They are Shift-JIS text with DOS line ends: read them as cp932 whatever 'fileencodings'
" says for other files, and give a new one the same encoding and line ends.
augroup torva_sup
  autocmd!
  autocmd BufNewFile,BufRead *.SUP,*.sup setfiletype sup
  autocmd BufReadPre *.SUP,*.sup let g:torva_saved_fencs = &fileencodings | set fileencodings=ucs-bom,cp932
  autocmd BufReadPost,FileReadPost *.SUP,*.sup
        \ if exists('g:torva_saved_fencs') | let &fileencodings = g:torva_saved_fencs | unlet g:torva_saved_fencs | endif
  autocmd BufNewFile *.SUP,*.sup setlocal fileencoding=cp932 fileformat=dos
augroup END
