local i, n = 0, 0
while i < 10000000 do
  local m = i % 4
  if m == 0 then n = n + 1
  elseif m == 1 then n = n + 2
  elseif m == 2 then n = n + 3
  else n = n + 4 end
  i = i + 1
end
