-- Kestrel in Neovim (0.7 or later): the file types .kss and .ksi, and the
-- language server ksls for them.  Put this file where Neovim finds it
-- (for example ~/.config/nvim/lua/ksls.lua) and add to init.lua:
--
--     require('ksls').setup()
--
-- setup() takes an optional table: { cmd = { '/path/to/ksls' } }.
-- The server starts with the first Kestrel file and serves every one after
-- it; a project file (.ksp) beside or above a source gives its include
-- directories.
local M = {}

local client_id = nil
local options = { cmd = { 'ksls' } }

-- The directory of the nearest project file above the source, else the
-- source's own directory.
local function root_dir(path)
  local dir = vim.fn.fnamemodify(path, ':p:h')
  while dir and dir ~= '' do
    if #vim.fn.glob(dir .. '/*.ksp', false, true) > 0 then
      return dir
    end
    local parent = vim.fn.fnamemodify(dir, ':h')
    if parent == dir then break end
    dir = parent
  end
  return vim.fn.fnamemodify(path, ':p:h')
end

function M.attach(buf)
  if client_id == nil or vim.lsp.get_client_by_id(client_id) == nil then
    client_id = vim.lsp.start_client({
      name = 'ksls',
      cmd = options.cmd,
      root_dir = root_dir(vim.api.nvim_buf_get_name(buf)),
    })
  end
  if client_id == nil then return end
  vim.lsp.buf_attach_client(buf, client_id)
  -- Ctrl-X Ctrl-O completes; K shows the hover; gd jumps to the definition.
  vim.api.nvim_buf_set_option(buf, 'omnifunc', 'v:lua.vim.lsp.omnifunc')
  local map = function(keys, fn)
    vim.api.nvim_buf_set_keymap(buf, 'n', keys, '', { noremap = true, silent = true, callback = fn })
  end
  map('K', vim.lsp.buf.hover)
  map('gd', vim.lsp.buf.definition)
  map('gr', vim.lsp.buf.references)
  map('<C-k>', vim.lsp.buf.signature_help)
end

function M.client_id() return client_id end

function M.setup(opts)
  if opts and opts.cmd then options.cmd = opts.cmd end
  local group = vim.api.nvim_create_augroup('kestrel', { clear = true })
  vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, {
    group = group, pattern = { '*.kss', '*.ksi', '*.KSS', '*.KSI' },
    callback = function() vim.bo.filetype = 'kestrel' end,
  })
  vim.api.nvim_create_autocmd('FileType', {
    group = group, pattern = 'kestrel',
    callback = function(args) M.attach(args.buf) end,
  })
end

return M
