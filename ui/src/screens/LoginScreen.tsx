import { useEffect, useRef, useState } from 'preact/hooks';
import logo from '../assets/logo.png';
import { api } from '../bridge/api';
import type { LoginResult } from '../bridge/types';
import { Divider } from '../components/Divider';
import { OrnateFrame } from '../components/OrnateFrame';
import { SocialLinks } from '../components/SocialLinks';
import { WEB_DOMAIN } from '../site';
import { useShown } from '../useShown';

export interface LoginScreenProps {
  onSignedIn: (result: LoginResult) => void;
}

export function LoginScreen({ onSignedIn }: LoginScreenProps) {
  const [twoStep, setTwoStep] = useState(false);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);
  const shown = useShown();

  useEffect(() => {
    nameField.current?.focus();
  }, []);
  useEffect(() => {
    if (twoStep) codeField.current?.focus();
  }, [twoStep]);

  const canSend =
    !sending && username.trim() !== '' && password !== '' && (!twoStep || code.trim() !== '');

  const submit = async (event: Event) => {
    event.preventDefault();
    if (!canSend) return;
    setSending(true);
    setError(null);
    try {
      const trimmedCode = code.trim();
      const result = await shown(api.login(username.trim(), password, trimmedCode || null));
      if (result.needsTwoFactor) {
        setTwoStep(true);
        setError(null);
      } else {
        onSignedIn(result);
      }
    } catch (reason) {
      setError(String(reason));
      setPassword('');
      setCode('');
    } finally {
      setSending(false);
    }
  };

  const back = () => {
    setTwoStep(false);
    setCode('');
    setError(null);
  };

  let label = 'GİRİŞ YAP';
  if (sending) label = '…';
  else if (twoStep) label = 'DOĞRULA';

  return (
    <>
      {/* Outside the screen: its entry transform would carry a fixed frame along. */}
      <OrnateFrame />
      <main class="login screen">
        <div class="login-col">
          <div class="login-head rise-in">
            <img class="login-logo" src={logo} alt="Morven Hald" draggable={false} />
            <h1 class="login-sub">
              {twoStep ? 'İki adımlı doğrulama' : 'Site hesabınızla giriş yapın'}
            </h1>
          </div>
          <form class="login-form rise-in delay-120" onSubmit={submit} noValidate>
            <label class="field">
              <span class="field-caption">Kullanıcı adı veya e-posta</span>
              <span class="field-box">
                <input
                  ref={nameField}
                  type="text"
                  name="username"
                  autocomplete="username"
                  spellcheck={false}
                  value={username}
                  disabled={sending || twoStep}
                  onInput={(e) => setUsername(e.currentTarget.value)}
                />
              </span>
            </label>
            <label class="field">
              <span class="field-caption">Şifre</span>
              <span class="field-box">
                <input
                  type="password"
                  name="password"
                  autocomplete="current-password"
                  value={password}
                  disabled={sending || twoStep}
                  onInput={(e) => setPassword(e.currentTarget.value)}
                />
              </span>
            </label>
            {twoStep && (
              <label class="field rise-in">
                <span class="field-caption">Doğrulama kodu</span>
                <span class="field-box">
                  <input
                    ref={codeField}
                    type="text"
                    name="code"
                    inputMode="numeric"
                    autocomplete="one-time-code"
                    maxLength={8}
                    spellcheck={false}
                    value={code}
                    disabled={sending}
                    onInput={(e) => setCode(e.currentTarget.value)}
                  />
                </span>
              </label>
            )}
            {error && (
              <p class="error" role="alert">
                {error}
              </p>
            )}
            <button type="submit" class="play" disabled={!canSend}>
              {label}
            </button>
            {twoStep && (
              <button type="button" class="btn login-back" onClick={back} disabled={sending}>
                Geri
              </button>
            )}
          </form>
          <div class="login-divider rise-in delay-260">
            <Divider />
          </div>
          <p class="signup-hint rise-in delay-340">
            Hesabınız yok mu? <b>{WEB_DOMAIN}</b> adresinden kayıt olun.
          </p>
          <SocialLinks />
        </div>
      </main>
    </>
  );
}
